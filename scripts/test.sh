#!/usr/bin/env bash
# The full run CI makes: sets the machine up for every set, then builds and
# runs every test suite, warnings as errors:
#   1. the cross builds of cmake/Builds.cmake (armel, aarch64) with their unit
#      tests under emulation,
#   2. the handheld preset: the host build's suites, and the end-to-end tests
#      of the cross-built programs in the simulated and the virtual handheld
#      with the kernel-call check (its build step rebuilds the cross trees),
#   3. the sanitizer build (ASan + UBSan) with the whole host suite,
#   4. the extra checks in scripts/checks.d (analysers, fuzzers, soak, ...).
# Name test presets to run only those: scripts/test.sh dev
# KORVEL_JOBS limits the parallel jobs (default: every processor).
set -euo pipefail

# shellcheck source=scripts/build-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh" all

# Every CTest summary line of this run, for the closing count.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

run_preset() {
    local preset=$1
    shift
    echo "=== $preset"
    cmake --preset "$preset" --fresh "$@" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" | tee -a "$summary"
}

if (($#)); then
    for preset in "$@"; do
        run_preset "$preset"
    done
else
    for preset in "${cross_presets[@]}"; do
        run_preset "$preset"
    done
    run_preset handheld
    run_preset asan

    shopt -s nullglob
    for check in scripts/checks.d/*.sh; do
        echo "=== $(basename "$check" .sh)"
        bash "$check" | tee -a "$summary"
    done
fi

# "N% tests passed, F tests failed out of T" from every CTest run.
read -r passed failed < <(awk '/tests failed out of/ { t += $NF; f += $4 } END { print t - f, f }' "$summary")
echo "=== all suites passed"
echo "total: $passed passed, $failed failed"
