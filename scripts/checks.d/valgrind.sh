#!/usr/bin/env bash
# The end-to-end suite (CTest label e2e) with the host daemons under valgrind
# (tests/robustness/valgrind.sh, put in front of every program through
# KORVEL_HOST_FRONT): a memory error or a definite leak changes the daemon's
# exit status, which every case checks. Cases are selected as anywhere else:
# KORVEL_VALGRIND_FILTER, if set, is a ctest -R pattern.
# The set-user-ID rows are left out (the valgrind test preset): valgrind
# gives up the effective uid of a launch whose real uid is nobody, so the
# root ids those rows expect cannot show behind it. So are the starts with
# standard error closed: valgrind itself does not start so (exit 127).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${KORVEL_JOBS:-$(nproc)}
cd "$root"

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

export KORVEL_WERROR=${KORVEL_WERROR:-ON}
export KORVEL_HOST_FRONT=$wrapper
cmake --workflow --preset valgrind --fresh

select=()
if [[ -n ${KORVEL_VALGRIND_FILTER:-} ]]; then
    select+=(-R "$KORVEL_VALGRIND_FILTER")
fi
ctest --preset valgrind "${select[@]}" -j "$jobs"
