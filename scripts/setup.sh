#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the device simulator need.
# Idempotent: installs only what is missing. Runs as root on a fresh machine.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config libevent-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev libexpat1-dev
  python3-pytest
  # device simulator: namespaces, links, real device-side tools
  util-linux iproute2 busybox socat dnsmasq-base pppoe procps psmisc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
