#!/usr/bin/env bash
# Shows Korvel at work without a handheld: builds the daemon, starts the real
# korveld16 (or korveld24) on a simulated handheld (its own /dev, /tmp and
# /mnt/sd, in private namespaces: the machine's own are never touched), shows
# a test screen, launches the daemon from a folder holding the L+R key file,
# presses L alone and HOME (no screenshot), then holds R and presses L (a
# screenshot), telling each button against the key file's combination, and
# leaves the PNGs in demo-output/<depth>/ (demo-output/16/screenshot1.png by
# default). A run replaces the PNGs of its own depth only.
#
#   scripts/demo.sh [--depth 16|24] [--frame FILE] [--keyconfig FILE] [--game NAME]
#
#   --depth 16|24     the daemon of that capture depth: korveld16 (the
#                     default) or korveld24
#   --frame FILE      your own raw 320x240 frame of that depth (RGB 565, low
#                     byte first, for 16; blue, green, red for 24) instead of
#                     the test screen
#   --keyconfig FILE  your own key file instead of demo/keyconfig (L+R)
#   --game NAME       a stand-in game runs, started with the ROM
#                     /mnt/sd/roms/NAME.rom, and the key file gets GAMENAME=1:
#                     the screenshots are named "NAME screenshot1.png", ...
#
# Needs root, or unprivileged user namespaces.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

args=()
keyconfig="$root/demo/keyconfig"
depth=16
while (($#)); do
    case $1 in
    --depth)
        if (($# < 2)) || [[ $2 != 16 && $2 != 24 ]]; then
            echo "demo: --depth takes 16 or 24" >&2
            exit 2
        fi
        depth=$2
        shift 2
        ;;
    --frame | --keyconfig)
        if (($# < 2)) || [[ ! -f $2 ]]; then
            echo "demo: $1 needs a readable file" >&2
            exit 2
        fi
        file=$(realpath "$2")
        if [[ $1 == --keyconfig ]]; then
            keyconfig=$file
        else
            args+=(--frame "$file")
        fi
        shift 2
        ;;
    --game)
        if (($# < 2)) || [[ -z $2 || $2 == */* ]]; then
            echo "demo: --game takes a game's name, without '/'" >&2
            exit 2
        fi
        args+=(--game "$2")
        shift 2
        ;;
    -h | --help)
        # The comment at the top, up to the first line of code.
        awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        echo "demo: unknown option $1 (see --help)" >&2
        exit 2
        ;;
    esac
done

cd "$root"
# The host build alone: no cross compilers, emulators or analysers.
bash scripts/setup.sh base

build=build/release
echo "demo: building korveld$depth and the simulated handheld in $build"
cmake --preset release >/dev/null
cmake --build --preset release --target "korveld$depth" korvel_demo

# Each depth's run keeps its own folder: a 24-bit run leaves the 16-bit
# one's screenshots as they are.
output="$root/demo-output/$depth"
mkdir -p "$output"
rm -f "$output"/*.png
echo
"$build/demo/korvel_demo" --programs "$build/src" --output "$output" \
    --depth "$depth" --keyconfig "$keyconfig" "${args[@]}"
