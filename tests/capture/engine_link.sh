#!/usr/bin/env bash
# Checks that a program compresses its PNGs with libdeflate behind libpng,
# not with zlib's own deflate:
#
#   tests/capture/engine_link.sh PROGRAM
#
# zlib's deflate names (deflateInit2_, deflate, deflateReset, deflateEnd)
# must be the engine's (src/capture/libdeflate_engine.cpp), which a static
# link can silently leave out for zlib's when nothing but libpng refers to
# them: the program must define them next to the engine's own function and
# libdeflate's compressor, and hold none of zlib's deflate internals. A
# dynamic program must also export them, or libpng's library binds to zlib's.
# Exit status 0 when all holds, 1 (with the reason) otherwise.
set -euo pipefail

program=$1
readelf=${READELF:-readelf}
[[ -f $program ]] || { echo "engine_link: no program $program" >&2; exit 1; }

symbols=$("$readelf" -W --syms "$program")
dynamic=$("$readelf" -W --dyn-syms "$program")

# defined NAME TABLE: the table defines NAME (its section index is not UND).
defined() {
    awk -v name="$1" '$8 == name && $7 != "UND" { found = 1 } END { exit !found }' <<<"$2"
}

status=0
for name in deflateInit2_ deflate deflateReset deflateEnd \
    _Z28deflate_engine_out_of_memoryPKc libdeflate_alloc_compressor libdeflate_zlib_compress; do
    if ! defined "$name" "$symbols"; then
        echo "engine_link: $program does not define $name" >&2
        status=1
    fi
done
for name in _tr_init _tr_flush_block deflate_copyright deflateParams; do
    if defined "$name" "$symbols"; then
        echo "engine_link: $program holds zlib's deflate ($name)" >&2
        status=1
    fi
done
if grep -q '(NEEDED)' < <("$readelf" -W --dynamic "$program" 2>/dev/null); then
    for name in deflateInit2_ deflate deflateReset deflateEnd; do
        if ! defined "$name" "$dynamic"; then
            echo "engine_link: $program does not export $name to libpng" >&2
            status=1
        fi
    done
fi
exit $status
