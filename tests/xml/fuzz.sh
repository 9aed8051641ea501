#!/usr/bin/env bash
# Builds the libFuzzer target of the request document parser (clang++-14,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs it.
#
#   tests/xml/fuzz.sh [SECONDS] [WORKDIR]
#
# SECONDS defaults to 600; 0 only builds. WORKDIR (default build-fuzz/xml)
# keeps the binary, the growing corpus and any crash inputs (crashes/). A crash
# input, once fixed, goes into tests/xml/regressions/ so every later run and
# the unit tests replay it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-600}
work=${2:-$root/build-fuzz/xml}
mkdir -p "$work/corpus" "$work/crashes"
bin=$work/xml_fuzz

stale=0
[ -x "$bin" ] || stale=1
for src in "$root/platform/xml.cpp" "$root/platform/xml.h" "$here/xml_fuzz.cpp" "$here/tree_check.h"; do
  [ "$src" -nt "$bin" ] && stale=1
done
if [ "$stale" = 1 ]; then
  clang++-14 -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root" -I"$here" "$root/platform/xml.cpp" "$here/xml_fuzz.cpp" -o "$bin"
fi
[ "$seconds" = 0 ] && exit 0

exec "$bin" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=1024 \
  -dict="$here/xml.dict" -artifact_prefix="$work/crashes/" -print_final_stats=1 \
  "$work/corpus" "$here/seeds" "$here/regressions"
