#!/usr/bin/env bash
# The benchmarks build warning-free, and every one of them runs once with
# tiny counts and prints valid output (the bench_smoke test; its table goes
# to build/bench/smoke.txt). Nothing is timed here: the figures come from
# scripts/bench.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

export KORVEL_WERROR=${KORVEL_WERROR:-ON}
cmake --workflow --preset bench --fresh
