#!/usr/bin/env bash
# make run: boots a simulated access point (tools/devsim, default profile) with the agent running
# inside and opens a shell on it. Nothing done there reaches this machine; leaving the shell ends
# the device.
set -euo pipefail
build=$(readlink -f "${1:-build}")
cd "$(dirname "$0")/.."
cat <<'EOF_HELP'
devsim: booting a simulated access point (profile dualband) with the agent; a shell on it follows.
  on the device:      printf 'GET route/network/lan\n\n' | socat - UNIX-CONNECT:/tmp/route
                      tail -f /devsim/log/agent.log      (the agent's output)
                      cat /devsim/log/commands           (the device tools it ran)
  from another shell: tools/devsim/devsim request 'GET route/network/lan'
                      tools/devsim/devsim shell
  leave with exit (the device ends with it); see docs/devsim.md
EOF_HELP
exec tools/devsim/devsim --build "$build" -- /bin/ash -l
