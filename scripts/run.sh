#!/usr/bin/env bash
# Starts the agent in the foreground inside private namespaces (mount, IPC, PID, network), so its
# route socket, session area and commands cannot reach the host's.
set -euo pipefail
build=${1:-build}
agent=$(realpath "$build/apagent")
exec unshare --mount --ipc --pid --net --uts --fork --mount-proc bash -c '
  mount -t tmpfs tmpfs /tmp && mkdir -p /tmp/var-run && mount --bind /tmp/var-run /var/run
  ip link set lo up
  echo "apagent is running in a private namespace (socket /tmp/route)."
  echo "Send a request from this shell:  printf '"'"'GET route/network/lan\n\n'"'"' | socat - UNIX-CONNECT:/tmp/route"
  "$0" foreground &
  exec bash -i
' "$agent"
