#!/usr/bin/env bash
# Makes the release archives, one per target, in build/packages/:
#   korvel-<version>-<host processor>.tar.gz   from the release preset, for a
#                                              PC (bin/, share/man, share/doc)
#   korvel-<version>-armel.tar.gz              from the armel preset, and
#   korvel-<version>-aarch64.tar.gz            from the aarch64 preset: the
#                                              folder korvel/ for the card
# (the cross ones when CMakePresets.json defines those presets). Each tree is
# configured from its preset, an existing one in place (it keeps what it has
# built, so its next build or test run rebuilds nothing), and built with
# warnings as errors; every archive is then unpacked and checked by the
# release check of the host build, and each card archive, unpacked onto a
# fresh card of the simulated handheld, takes a screenshot started through its
# korvel.sh.
#
# KORVEL_PACKAGE_BUILD_DIR puts the build trees and packages/ somewhere other
# than build/.
set -euo pipefail

# shellcheck source=scripts/build-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh" base cross release
builds=${KORVEL_PACKAGE_BUILD_DIR:-$root/build}
out=$builds/packages

# cache_value <tree> <variable>
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# The host tree last: its release tests pack the cross trees too.
presets=("${cross_presets[@]}" release)
cross_builds=()
for preset in "${cross_presets[@]}"; do
    cross_builds+=("$preset=$builds/$preset")
done

mkdir -p "$out"
rm -f "$out"/korvel-*.tar.gz
scratch=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

checks=()
for preset in "${presets[@]}"; do
    tree=$builds/$preset
    echo "=== $preset"
    if [[ $preset == release ]]; then
        # The host tree also builds the checks that every archive goes through.
        cmake --preset "$preset" -B "$tree" \
            "-DKORVEL_CROSS_BUILDS=$(IFS=';' && echo "${cross_builds[*]}")" >/dev/null
        cmake --build "$tree" -j "$jobs" --target release_programs korvel_release_check \
            korvel_card_on_handheld
    else
        cmake --preset "$preset" -B "$tree" >/dev/null
        cmake --build "$tree" -j "$jobs" --target release_programs
    fi

    target=$(cache_value "$tree" KORVEL_PACKAGE_TARGET)
    layout=$(cache_value "$tree" KORVEL_PACKAGE_LAYOUT)
    link=dynamic
    if [[ $(cache_value "$tree" KORVEL_STATIC) == ON ]]; then
        link=static
    fi
    if [[ $preset != release && ($target != "$preset" || $layout != card || $link != static) ]]; then
        echo "package: the $preset tree makes a $link $layout archive for '$target'," \
            "not a static card archive for $preset" >&2
        exit 1
    fi

    cpack --config "$tree/CPackConfig.cmake" -B "$scratch/$preset" >/dev/null
    archives=("$scratch/$preset"/*.tar.gz)
    if ((${#archives[@]} != 1)) || [[ ! -f ${archives[0]} ]]; then
        echo "package: cpack made no single archive for $preset" >&2
        exit 1
    fi
    mv "${archives[0]}" "$out/"
    checks+=("$(basename "${archives[0]}"):$target:$layout:$link")
done

checker=$builds/release/tests/release/korvel_release_check
handheld=$builds/release/tests/release/korvel_card_on_handheld
for check in "${checks[@]}"; do
    IFS=: read -r archive target layout link <<<"$check"
    echo "=== check $archive ($layout, $link)"
    unpacked=$scratch/unpacked-$target
    mkdir -p "$unpacked"
    tar -xzf "$out/$archive" -C "$unpacked"
    "$checker" "$unpacked" "$target" "$layout" "$link" --gtest_brief=1
    if [[ $layout == card ]]; then
        # How the host tree runs this target's programs: record layout,
        # emulator, processor.
        read -ra run_with <"$builds/release/tests/release/handheld-$target.args"
        echo "=== $archive in the simulated handheld"
        "$handheld" "$unpacked" "${run_with[@]}"
    fi
done

echo "=== archives in $out"
ls -l "$out"/korvel-*.tar.gz
