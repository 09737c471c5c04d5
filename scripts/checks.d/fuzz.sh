#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time from its seed corpus in fuzz/corpus. A crash, a sanitizer
# report, a broken property or a hang fails the check and leaves the input
# under build/fuzz/artifacts.
#   KORVEL_FUZZ_SECONDS  time per fuzzer (default 20)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/fuzz
seconds=${KORVEL_FUZZ_SECONDS:-20}

cmake -S "$root" -B "$build" -G Ninja --fresh \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVEL_WERROR=ON -DKORVEL_TESTS=OFF -DKORVEL_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    >/dev/null
cmake --build "$build" --target korvel_fuzzers

artifacts=$build/artifacts
rm -rf "$artifacts" "$build/corpus"
mkdir -p "$artifacts"

pids=()
names=()
for seeds in "$root"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
    mkdir -p "$build/corpus/$name"
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$build/corpus/$name" "$seeds" \
        >"$build/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${names[$i]}: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/${names[$i]}.log")"
    else
        echo "fuzz ${names[$i]}: FAILED (log: $build/${names[$i]}.log)" >&2
        tail -40 "$build/${names[$i]}.log" >&2
        failed=1
    fi
done
exit "$failed"
