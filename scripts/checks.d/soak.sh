#!/usr/bin/env bash
# The soak (CTest label soak): 10,000 captures by every daemon build side by
# side on one card, and 100,000 input events while capturing. A few minutes;
# left out of the default test run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/robustness

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WERROR=ON \
    -DKORVEL_CROSS_BUILDS= -DKORVEL_SOAK=ON >/dev/null
cmake --build "$build" --target korvel_soak korvel_daemons
ctest --test-dir "$build" -L '^soak$' -j 2 --output-on-failure --no-tests=error
