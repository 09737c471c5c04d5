#!/usr/bin/env bash
# Builds the benchmarks (release flags, as the programs ship) and prints the
# figures table with the machine's description and the date. Runs as root:
# the whole-program figures run the daemon in a simulated handheld (mount and
# pid namespaces). The handheld's own figures come from the armel build of the
# one-step program under qemu-arm -cpu arm926 with the host build's instruction
# counter. Arguments go to bench/run_bench.py (--out FILE, --arm-only).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh base bench cross >/dev/null

build=$root/build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

arm_build=$root/build/bench-armel
cmake --preset armel -B "$arm_build" -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$arm_build" --target korvel_benchmarks >/dev/null
exec /usr/bin/python3 bench/run_bench.py "$build" --arm "$arm_build" "$@"
