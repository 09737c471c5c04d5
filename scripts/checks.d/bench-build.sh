#!/usr/bin/env bash
# The benchmarks build warning-free, and every one of them runs once with
# tiny counts and prints valid output. Nothing is timed here: the figures
# come from scripts/bench.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/check-bench

cmake -S "$root" -B "$build" -G Ninja --fresh -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON \
    -DKORVEL_TESTS=OFF "-DKORVEL_WERROR=${KORVEL_WERROR:-ON}" >/dev/null
cmake --build "$build" --target korvel_benchmarks korveld16 korveld24
/usr/bin/python3 "$root/bench/run_bench.py" "$build" --smoke >"$build/smoke.txt"
echo "bench-build: every benchmark ran once (table in $build/smoke.txt)"
