#!/usr/bin/env bash
# make run: the agent on a simulated access point (tools/devsim, default profile), its output
# in this terminal. Nothing it does reaches this machine. Ctrl-C ends the device.
set -euo pipefail
build=$(readlink -f "${1:-build}")
cd "$(dirname "$0")/.."
cat <<'EOF_HELP'
devsim: starting the agent on a simulated access point (profile dualband); Ctrl-C stops it.
  In another terminal, from the source tree:
    send a request:   tools/devsim/devsim request 'GET route/network/lan'
    open a shell:     tools/devsim/devsim shell
      and inside:     printf 'GET route/network/lan\n\n' | socat - UNIX-CONNECT:/tmp/route
    tools it ran:     tools/devsim/devsim exec -- cat /devsim/log/commands
EOF_HELP
exec tools/devsim/devsim --build "$build" --foreground
