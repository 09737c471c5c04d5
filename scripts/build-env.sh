# shellcheck shell=bash
# Sourced by the commands that build with the presets (test.sh, package.sh):
# sets the machine up, enters the source tree and sets warnings as errors.
# Defines root, jobs and cross_presets (the cross presets CMakePresets.json
# defines, in build order).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

bash scripts/setup.sh

export KORVEL_WERROR=ON
# shellcheck disable=SC2034 # used by the scripts that source this file
jobs=$(nproc)

cross_presets=()
for preset in armel aarch64; do
    if grep -q "\"name\": \"$preset\"" CMakePresets.json; then
        cross_presets+=("$preset")
    fi
done
