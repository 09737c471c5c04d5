#!/usr/bin/env bash
# Builds the benchmarks (release flags, as the programs ship) and prints the
# figures table with the machine's description and the date. Runs as root:
# the whole-program figures run the daemon in a simulated handheld (mount and
# pid namespaces). Arguments go to bench/run_bench.py (--out FILE).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh base bench >/dev/null

build=$root/build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
exec /usr/bin/python3 bench/run_bench.py "$build" "$@"
