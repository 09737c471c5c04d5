#!/usr/bin/env bash
# The benchmarks build warning-free, and every one of them runs once with
# tiny counts and prints valid output (the bench_smoke test; its table goes
# to build/bench/smoke.txt). Where the ARM libraries are set up, the armel
# one-step programs (the daemon's and the design's) are built too and count
# two frames under qemu-arm with the bench's instruction counter. Nothing is
# timed here: the figures come from scripts/bench.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

export KORVEL_WERROR=${KORVEL_WERROR:-ON}
cmake --workflow --preset bench --fresh

if [[ -d build/sysroot/armel && -x /usr/bin/qemu-arm ]]; then
    cmake --preset armel -B build/bench-armel --fresh -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF >/dev/null
    cmake --build build/bench-armel --target korvel_bench_count korvel_bench_design
    /usr/bin/python3 bench/run_bench.py build/bench --arm build/bench-armel --arm-only --smoke \
        --out build/bench/smoke-arm.txt >/dev/null
    echo "bench: the armel count program ran under qemu-arm (build/bench/smoke-arm.txt)"
fi
