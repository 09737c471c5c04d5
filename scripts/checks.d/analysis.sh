#!/usr/bin/env bash
# Static analysis of every source: clang-tidy (.clang-tidy; tests/ and fuzz/
# relax a few checks), cppcheck on the programs' sources, and the
# clang-format check of every tracked C++ file.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/analysis
jobs=${KORVEL_JOBS:-$(nproc)}
cd "$root"

# The host build configured with clang, so that the compile commands are
# clang's own, with the fuzz targets included. Nothing needs to be built.
export KORVEL_WERROR=${KORVEL_WERROR:-ON}
cmake --workflow --preset analysis --fresh >/dev/null

status=0

echo "clang-tidy: $(grep -c '"file"' "$build/compile_commands.json") translation units"
if ! run-clang-tidy-14 -quiet -j "$jobs" -p "$build" "$root/(src|tools|fuzz|tests)/" \
    >"$build/clang-tidy.log" 2>&1; then
    grep -E 'error:|warning:' "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2 ||
        tail -40 "$build/clang-tidy.log" >&2
    echo "clang-tidy: FAILED (log: $build/clang-tidy.log)" >&2
    status=1
fi

echo "cppcheck: src tools"
if ! cppcheck --enable=warning,style,performance,portability --std=c++20 --language=c++ \
    --error-exitcode=1 --inline-suppr --quiet -j "$jobs" -I src -I tools/inputmon \
    --suppress=missingIncludeSystem src tools; then
    echo "cppcheck: FAILED" >&2
    status=1
fi

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "clang-format: FAILED (format the files above with clang-format -i)" >&2
    status=1
fi
exit "$status"
