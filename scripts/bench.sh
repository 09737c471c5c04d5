#!/usr/bin/env bash
# Builds the benchmarks (release flags, as the programs ship) and prints the
# figures table with the machine's description and the date. Runs as root:
# the whole-program figures run the daemon in a simulated handheld (mount and
# pid namespaces). Arguments go to bench/run_bench.py (--out FILE).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh >/dev/null

build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON \
    -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target korvel_benchmarks korveld16 korveld24 >/dev/null
exec /usr/bin/python3 bench/run_bench.py "$build" "$@"
