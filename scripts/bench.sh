#!/usr/bin/env bash
# make bench: the whole agent against a minimal libevent server, then the config_get
# micro-benchmark; ends with a short summary. The agent runs only inside the device simulator:
# devsim boots a device, starts the agent detached (no arguments, as on the device), runs
# route_bench inside and ends the device. See docs/benchmarks.md.
set -uo pipefail
build=$(readlink -f "${1:-build}")
cd "$(dirname "$0")/.."
out=$build/benchmarks/results
for f in apagent benchmarks/route_bench benchmarks/minimal_server benchmarks/config_get_bench; do
    [ -x "$build/$f" ] || { echo "bench: $build/$f is missing (make build)" >&2; exit 1; }
done
mkdir -p "$out"

echo "bench: booting a simulated device with the agent detached; route_bench runs inside"
# A name of its own, so that benchmarks of other build trees can run at the same time.
timeout --foreground -k 10 100 tools/devsim/devsim --build "$build" --name "bench-$$" --agent-args '' \
    -- "$build/benchmarks/route_bench" | tee "$out/route_bench.txt"
status=${PIPESTATUS[0]}
case $status in
    0) ;;
    3) echo "bench: the device simulator cannot isolate the agent here (see above); nothing was measured" >&2
       exit 3 ;;
    124|137) echo "bench: route_bench did not finish in time; the device was ended" >&2
       exit 1 ;;
    *) echo "bench: route_bench failed (status $status, see above)" >&2
       exit 1 ;;
esac

echo
"$build/benchmarks/config_get_bench" | tee "$out/config_get_bench.txt"
status=${PIPESTATUS[0]}
[ "$status" = 0 ] || { echo "bench: config_get_bench failed (status $status)" >&2; exit 1; }

echo
echo "== summary (full output in $out) =="
sed -n '/^ratios/,$p' "$out/route_bench.txt"
echo "config_get (time per call):"
grep -E '^(anonymous_section|named_section|two-stat|later reads|cached wireless)' "$out/config_get_bench.txt" | sed 's/^/  /'
