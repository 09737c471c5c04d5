#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each, side
# by side, for a bounded time from its seed corpus in fuzz/corpus (one CTest
# test each, fuzz/CMakeLists.txt). A crash, a sanitizer report, a broken
# property or a hang fails the check and leaves the input under
# build/fuzz/artifacts.
#   KORVEL_FUZZ_SECONDS  time per fuzzer (default 20)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

export KORVEL_WERROR=${KORVEL_WERROR:-ON}
# Every fuzzer at once: each runs for its fixed time.
seeds=(fuzz/corpus/*/)
export CTEST_PARALLEL_LEVEL=${#seeds[@]}
cmake --workflow --preset fuzz --fresh
