#!/usr/bin/env bash
# Unpacks Debian's source package of libdeflate into build/libdeflate/source,
# the one source every build (host, armel, aarch64) compiles the daemons'
# deflate engine from (cmake/Libdeflate.cmake), so that all of them write the
# same bytes. When the archive has replaced the version named below, the
# newest of the same upstream release is taken; the stamp records it.
#
# Safe to run again: a tree whose stamp names the same version is kept.
# Remove build/libdeflate to unpack it anew.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$root/build/libdeflate
wanted=libdeflate=1.14-1

stamp_line="wanted: $wanted"
if [[ -f $out/source/.korvel-libdeflate ]] && grep -qxF "$stamp_line" "$out/source/.korvel-libdeflate"; then
    exit 0
fi
command -v dpkg-source >/dev/null || { echo "libdeflate: dpkg-source missing (scripts/packages)" >&2; exit 1; }

mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if [[ -f $out/source/.korvel-libdeflate ]] && grep -qxF "$stamp_line" "$out/source/.korvel-libdeflate"; then
    exit 0 # unpacked by another shell meanwhile
fi

step_name=libdeflate
# shellcheck source=scripts/setup.d/debian-source.bash
source "$root/scripts/setup.d/debian-source.bash"

work=$(mktemp -d "$out/.source.XXXXXX")
trap 'rm -rf "$work"' EXIT
add_deb_src
name=${wanted%%=*}
version=$(fetch source "$name" "${wanted#*=}" "$work") ||
    { echo "libdeflate: Debian's archive serves no source of $name ${wanted#*=}" >&2; exit 1; }
(cd "$work" && dpkg-source --no-check -x ./"${name}_${version#*:}.dsc" source >/dev/null)
{
    echo "$stamp_line"
    echo "used: $name=$version"
} >"$work/source/.korvel-libdeflate"
rm -rf "$out/source"
mv "$work/source" "$out/source"
echo "libdeflate: Debian's $name $version unpacked in $out/source"
