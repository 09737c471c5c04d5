#!/usr/bin/env bash
# Single-fault mutants of the daemon's sources against a test layer: for
# each mutant in mutants.tsv, the daemons are rebuilt from a copy of src/
# with that one change and the layer's end-to-end suite (CTest label e2e,
# host build) is run against them; a mutant is caught when a test fails.
# Not run by CI: about a minute per mutant.
#
#   tests/mutants/run.sh [--layer REV] [--label L] [--jobs N] [NAME...]
#
# --layer REV  the commit whose tests and sources are used (default: the
#              working tree as committed, HEAD)
# --label L    the CTest label to run (default e2e; "e2e|faults" for both)
# NAME...      only these mutants
# Prints one line per mutant: caught (with the first failing test) or
# SURVIVED; exit status 1 if any survived or a mutant no longer applies.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
table=$root/tests/mutants/mutants.tsv
layer=HEAD
label=e2e
jobs=6
only=()
while (($#)); do
    case $1 in
    --layer) layer=$2; shift 2 ;;
    --label) label=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "usage: $0 [--layer REV] [--label L] [--jobs N] [NAME...]" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
    esac
done

# Not under /tmp: the work tree outlives this run for a look at a failure.
rev=$(git -C "$root" rev-parse --short "$layer")
work=/var/tmp/korvel-mutants/$rev
tree=$work/tree
build=$work/build
rm -rf "$tree" "$build" "$work/src.orig"
mkdir -p "$tree"
git -C "$root" archive "$rev" | tar -x -C "$tree"
cp -a "$tree/src" "$work/src.orig"
trap 'rm -rf "$work/src.orig"' EXIT

echo "mutants: layer $rev, label $label, in $work"
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_CROSS_BUILDS= >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

run_suite() {
    ctest --test-dir "$build" -L "^($label)\$" -j "$jobs" --stop-on-failure --no-tests=error --output-on-failure \
        >"$work/last.log" 2>&1
}

if ! run_suite; then
    echo "mutants: the unmutated daemons fail the suite (see $work/last.log)" >&2
    exit 1
fi

# Replaces the one occurrence of old by new in file; 1 if it is not there
# exactly once.
apply() {
    python3 - "$1" "$2" "$3" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, "w").write(text.replace(old, new))
PY
}

survived=0
while IFS=$'\t' read -r name file old new; do
    [[ -z $name || $name == \#* ]] && continue
    if ((${#only[@]})) && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    # A plain copy: the restored file must be newer than the objects built
    # from the mutant, or the build would keep them.
    cp "$work/src.orig/$file" "$tree/src/$file"
    if ! apply "$tree/src/$file" "$old" "$new"; then
        printf '%-32s DOES NOT APPLY to %s\n' "$name" "$file"
        survived=1
        continue
    fi
    if ! cmake --build "$build" --target korvel_daemons >"$work/build.log" 2>&1; then
        printf '%-32s caught by the compiler\n' "$name"
        continue
    fi
    if run_suite; then
        printf '%-32s SURVIVED\n' "$name"
        survived=1
    else
        first=$(grep -m1 -E '\(Failed\)|\(Timeout\)|\*\*\*Failed|\*\*\*Timeout' "$work/last.log" |
            sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: //; s/^[[:space:]]*[0-9]+ - //; s/ \.+.*//; s/ \(.*//')
        printf '%-32s caught: %s\n' "$name" "$first"
    fi
    cp "$work/src.orig/$file" "$tree/src/$file"
done <"$table"
exit "$survived"
