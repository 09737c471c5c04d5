#!/usr/bin/env bash
# Single-fault mutants of the shipped programs against a test layer: for
# each mutant in mutants.tsv, the programs are rebuilt from a copy of the
# tree with that one change in src/ or tools/, and the layer's host tests
# run against them: the unit tests and every suite that runs the programs,
# all but the virtual handheld (it needs the cross builds) and the soak
# (minutes of load, no check the others lack). A mutant is caught when a
# test fails. Not run by CI: a minute or so per mutant and worker.
#
#   tests/mutants/run.sh [--layer REV] [--table FILE] [--label L] [--jobs N]
#                        [--workers W] [--every-failure] [NAME...]
#
# --layer REV  the commit whose tests and sources are used (default: the
#              working tree as committed, HEAD)
# --table FILE the mutants (default: the working tree's mutants.tsv); an
#              older layer whose sources differ needs a table of its own,
#              e.g. "git show REV:tests/mutants/mutants.tsv >old.tsv"
# --label L    only the tests of these CTest labels (a regular expression
#              such as "e2e|faults"); default: every test but vm and soak
# --jobs N     tests CTest runs at once in each worker (default 6 / W)
# --workers W  mutants built and tested at the same time, each in a tree
#              and build of its own (default 1)
# --every-failure  run all the tests on each mutant, not only until the
#              first fails: every test that catches it is listed (a mutant
#              that hangs the daemon then costs each test its waits)
# NAME...      only these mutants
# Prints one line per mutant, in the table's order: caught, with the number
# of failing tests seen and the first of them, or SURVIVED; exit status 1 if any
# survived or a mutant no longer applies. The failing tests of every mutant
# are kept in <work>/caught.tsv, for comparing two layers.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
table=$root/tests/mutants/mutants.tsv
layer=HEAD
label=
workers=1
jobs=
stop=(--stop-on-failure)
only=()
while (($#)); do
    case $1 in
    --layer) layer=$2; shift 2 ;;
    --table) table=$(realpath "$2"); shift 2 ;;
    --label) label=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --every-failure) stop=(); shift ;;
    -*)
        echo "usage: $0 [--layer REV] [--table FILE] [--label L] [--jobs N] [--workers W]" \
            "[--every-failure] [NAME...]" >&2
        exit 2
        ;;
    *) only+=("$1"); shift ;;
    esac
done
jobs=${jobs:-$(((6 + workers - 1) / workers))}

# Not under /tmp: the work trees outlive this run for a look at a failure.
rev=$(git -C "$root" rev-parse --short "$layer")
work=/var/tmp/korvel-mutants/$rev
rm -rf "$work"
mkdir -p "$work/orig"
git -C "$root" archive "$rev" src tools | tar -x -C "$work/orig"

# The rows to run, one file each, numbered in the table's order.
rows=()
while IFS= read -r line; do
    IFS=$'\t' read -r name _ <<<"$line"
    [[ -z $name || $name == \#* ]] && continue
    if ((${#only[@]})) && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    rows+=("$line")
done <"$table"

if [[ -n $label ]]; then
    selection=(-L "^($label)\$")
else
    selection=(-LE '^(vm|soak)$')
fi
echo "mutants: layer $rev, ${#rows[@]} mutants, tests ${selection[*]}, $workers worker(s), in $work"

# Worker w's tree and build.
setup_worker() {
    local w=$1
    mkdir -p "$work/w$w/tree"
    git -C "$root" archive "$rev" | tar -x -C "$work/w$w/tree"
    # The deflate engine's source is unpacked in the checkout's build/, which
    # an archive of the tree does not hold.
    cmake -S "$work/w$w/tree" -B "$work/w$w/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DKORVEL_CROSS_BUILDS= -DKORVEL_LIBDEFLATE_SOURCE="$root/build/libdeflate/source" \
        >"$work/w$w/configure.log" 2>&1 &&
        cmake --build "$work/w$w/build" -j "$jobs" >"$work/w$w/build.log" 2>&1
}

# Runs the selected tests of worker w; their names that failed, one a line,
# into $2. Status 0 when all passed.
run_suite() {
    local w=$1 failed=$2
    local status=0
    ctest --test-dir "$work/w$w/build" "${selection[@]}" -j "$jobs" ${stop[@]+"${stop[@]}"} --no-tests=error \
        --output-on-failure >"$work/w$w/last.log" 2>&1 || status=$?
    sed -n '/The following tests FAILED:/,$p' "$work/w$w/last.log" |
        sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted|Exception)\)$/\1/p' |
        sed -E 's/  # GetParam\(\).*//' >"$failed"
    return "$status"
}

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

# Worker w runs rows w, w + W, w + 2W...: one result line per row into
# $work/result.<row>, and the failing tests into $work/failed.<row>.
run_worker() {
    local w=$1 i name file old new tree=$work/w$1/tree
    for ((i = w; i < ${#rows[@]}; i += workers)); do
        IFS=$'\t' read -r name file old new <<<"${rows[i]}"
        : >"$work/failed.$i"
        # A plain copy: the restored file must be newer than the objects
        # built from the mutant, or the build would keep them.
        if ! cp "$work/orig/$file" "$tree/$file" 2>/dev/null || ! apply "$tree/$file" "$old" "$new"; then
            printf '%-34s DOES NOT APPLY to %s\n' "$name" "$file" >"$work/result.$i"
            continue
        fi
        if ! cmake --build "$work/w$w/build" -j "$jobs" >"$work/w$w/mutant-build.log" 2>&1; then
            printf '%-34s caught by the compiler\n' "$name" >"$work/result.$i"
            echo "(compiler)" >"$work/failed.$i"
        elif run_suite "$w" "$work/failed.$i"; then
            printf '%-34s SURVIVED\n' "$name" >"$work/result.$i"
        else
            printf '%-34s caught by %d: %s\n' "$name" "$(wc -l <"$work/failed.$i")" \
                "$(head -3 "$work/failed.$i" | paste -sd, | sed 's/,/, /g')" >"$work/result.$i"
        fi
        cp "$work/orig/$file" "$tree/$file"
        cat "$work/result.$i"
    done
}

pids=()
for ((w = 0; w < workers; ++w)); do
    setup_worker "$w" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    if ! wait "$pid"; then
        echo "mutants: a worker's tree does not build (see $work/w*/build.log)" >&2
        exit 1
    fi
done
if ! run_suite 0 "$work/failed.unmutated"; then
    echo "mutants: the unmutated programs fail the tests (see $work/w0/last.log)" >&2
    exit 1
fi

pids=()
for ((w = 0; w < workers; ++w)); do
    run_worker "$w" >"$work/w$w/progress.log" &
    pids+=($!)
done
wait "${pids[@]}"

survived=0
: >"$work/caught.tsv"
for ((i = 0; i < ${#rows[@]}; ++i)); do
    cat "$work/result.$i"
    if grep -qE 'SURVIVED|DOES NOT APPLY' "$work/result.$i"; then
        survived=1
    fi
    IFS=$'\t' read -r name _ <<<"${rows[i]}"
    while IFS= read -r test; do
        printf '%s\t%s\n' "$name" "$test" >>"$work/caught.tsv"
    done <"$work/failed.$i"
done
exit "$survived"
