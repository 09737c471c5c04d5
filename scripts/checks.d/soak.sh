#!/usr/bin/env bash
# The soak (CTest label soak): 10,000 captures by korveld16 and korveld24 side
# by side on one card, and 100,000 input events while capturing. A few
# minutes; left out of the default test run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

export KORVEL_WERROR=${KORVEL_WERROR:-ON}
cmake --workflow --preset soak
