#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test suite: the host build,
# the sanitizer build and the cross builds under emulation.
# Warnings are errors. Extra presets can be named: scripts/test.sh dev
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

export KORVEL_WERROR=ON
jobs=$(nproc)

presets=("$@")
if ((${#presets[@]} == 0)); then
    presets=(dev asan)
    for cross in armel aarch64; do
        if grep -q "\"name\": \"$cross\"" CMakePresets.json; then
            presets+=("$cross")
        fi
    done
fi

for preset in "${presets[@]}"; do
    echo "=== $preset"
    cmake --preset "$preset" --fresh >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
echo "=== all suites passed: ${presets[*]}"
