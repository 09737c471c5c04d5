# shellcheck shell=bash
# Sourced by the commands that build with the presets (test.sh, package.sh):
#
#   source scripts/build-env.sh SET...    the set-up sets the command needs
#                                         (scripts/setup.sh; none: all of them)
#
# sets the machine up, enters the source tree and sets warnings as errors.
# Defines root, jobs (KORVEL_JOBS, or every processor) and cross_presets: the
# cross builds of cmake/Builds.cmake in its order, each of which must have a
# preset of the same name in CMakePresets.json.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

bash scripts/setup.sh "$@"

export KORVEL_WERROR=ON
# shellcheck disable=SC2034 # used by the scripts that source this file
jobs=${KORVEL_JOBS:-$(nproc)}

# "cross: armel aarch64" from the one list of builds.
read -ra cross_presets < <(cmake -P cmake/Builds.cmake 2>&1 | sed -n 's/^cross: //p')
if ((${#cross_presets[@]} == 0)); then
    echo "build-env.sh: cmake/Builds.cmake names no cross builds" >&2
    exit 1
fi
configure_presets=$(cmake --list-presets=configure)
for preset in "${cross_presets[@]}"; do
    if [[ $configure_presets != *"\"$preset\""* ]]; then
        echo "build-env.sh: the cross build $preset of cmake/Builds.cmake has no preset" \
            "in CMakePresets.json" >&2
        exit 1
    fi
done
unset configure_presets
