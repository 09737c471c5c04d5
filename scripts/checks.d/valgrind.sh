#!/usr/bin/env bash
# The end-to-end suite with the host daemons under valgrind
# (tests/robustness/valgrind.sh): a memory error or a definite leak changes
# the daemon's exit status, which every case checks.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/robustness
jobs=${KORVEL_JOBS:-$(nproc)}
cd "$root"

# The robustness tree, which the soak shares: the daemons and the driver.
export KORVEL_WERROR=${KORVEL_WERROR:-ON}
cmake --workflow --preset valgrind

# The sandbox has a fresh /tmp and /mnt: a wrapper from a tree there would be
# hidden from it.
wrapper=$root/tests/robustness/valgrind.sh
if [[ $root == /tmp/* || $root == /mnt/* ]]; then
    staged=$(mktemp -d /var/tmp/korvel-valgrind.XXXXXX)
    trap 'rm -rf "$staged"' EXIT
    # The unprivileged-launch case runs the wrapper as nobody.
    chmod 755 "$staged"
    cp "$wrapper" "$staged/valgrind.sh"
    wrapper=$staged/valgrind.sh
fi

driver=$build/tests/e2e/korvel_e2e
mapfile -t cases < <("$driver" --list)
if ((${#cases[@]} == 0)); then
    echo "valgrind: the end-to-end driver lists no cases" >&2
    exit 1
fi
logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"

run_case() {
    if ! "$driver" --programs "$build/src" --emulator "$wrapper" \
        --layout native --case "$1" >"$logs/$1.log" 2>&1; then
        echo "valgrind: $1 FAILED" >&2
        cat "$logs/$1.log" >&2
        return 1
    fi
}
export -f run_case
export driver build wrapper logs

failed=0
printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -I{} bash -c 'run_case "$1"' _ {} || failed=1
passed=$(grep -l '^PASS' "$logs"/*.log | wc -l)
echo "valgrind: $passed of ${#cases[@]} end-to-end cases passed under valgrind"
exit "$failed"
