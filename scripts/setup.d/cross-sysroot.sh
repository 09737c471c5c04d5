#!/usr/bin/env bash
# Unpacks Debian's builds of libpng, zlib and GoogleTest for every cross build
# of cmake/Builds.cmake (armel, arm64) into one sysroot per Debian
# architecture, build/sysroot/<debian-arch>, which the toolchain files in
# cmake/toolchains search for headers and static libraries.
#
# The .deb files are fetched with `apt-get download` and unpacked with
# `dpkg -x` instead of being installed as foreign-architecture packages: a
# multiarch install refuses whenever an architecture's build of a library lags
# behind the host's version in the archive, and this needs nothing installed
# outside the build tree.
#
# Safe to run again: a sysroot whose stamp lists the same packages is kept.
# Remove build/sysroot to fetch the current versions.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sysroots=$root/build/sysroot

packages=(libpng-dev libpng16-16 zlib1g-dev zlib1g libgtest-dev libgmock-dev)

# "sysroots: armel:arm-linux-gnueabi arm64:aarch64-linux-gnu"
declare -A triplet=()
arches=()
read -ra sysroot_list < <(cmake -P "$root/cmake/Builds.cmake" 2>&1 | sed -n 's/^sysroots: //p')
for entry in "${sysroot_list[@]}"; do
    arches+=("${entry%%:*}")
    triplet[${entry%%:*}]=${entry#*:}
done
if ((${#arches[@]} == 0)); then
    echo "cross-sysroot: cmake/Builds.cmake names no cross builds" >&2
    exit 1
fi

stamp_line="packages: ${packages[*]}"

is_current() {
    local stamp=$sysroots/$1/.korvel-sysroot
    [[ -f $stamp ]] && grep -qxF "$stamp_line" "$stamp"
}

wanted=()
for arch in "${arches[@]}"; do
    is_current "$arch" || wanted+=("$arch")
done
((${#wanted[@]})) || exit 0

mkdir -p "$sysroots"
# Several shells may run the set-up at once; one unpacks, the others wait.
exec 9>"$sysroots/.lock"
flock 9

apt_opts=(-o DPkg::Lock::Timeout=300)

add_architectures() {
    local known added=0
    known=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
    for arch in "${wanted[@]}"; do
        [[ $known == *" $arch "* ]] && continue
        if ((EUID != 0)); then
            echo "cross-sysroot: apt does not know the $arch architecture; run as root:" >&2
            echo "  sudo dpkg --add-architecture $arch && sudo apt-get update" >&2
            exit 1
        fi
        echo "cross-sysroot: adding the $arch architecture to apt"
        dpkg --add-architecture "$arch"
        added=1
    done
    if ((added)); then
        apt-get "${apt_opts[@]}" update -qq
    fi
}

download() {
    local arch=$1 dir=$2
    local names=("${packages[@]/%/:$arch}")
    # As root apt fetches as the _apt user, who cannot write to a private
    # temporary directory; the files are only unpacked, never installed.
    (cd "$dir" && apt-get "${apt_opts[@]}" -o APT::Sandbox::User=root -qq download "${names[@]}")
}

add_architectures

for arch in "${wanted[@]}"; do
    is_current "$arch" && continue # unpacked by another shell meanwhile
    target=$sysroots/$arch
    work=$(mktemp -d "$sysroots/.$arch.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/debs" "$work/root"

    echo "cross-sysroot: fetching ${packages[*]} for $arch"
    if ! download "$arch" "$work/debs"; then
        # The architecture may be known to dpkg while its package lists were
        # never fetched.
        if ((EUID != 0)); then
            echo "cross-sysroot: cannot download the $arch packages; run 'sudo apt-get update'" >&2
            exit 1
        fi
        apt-get "${apt_opts[@]}" update -qq
        download "$arch" "$work/debs"
    fi

    for deb in "$work"/debs/*.deb; do
        dpkg -x "$deb" "$work/root"
    done

    lib=$work/root/usr/lib/${triplet[$arch]}
    for file in usr/include/png.h usr/include/zlib.h usr/include/gtest/gtest.h; do
        [[ -e $work/root/$file ]] || { echo "cross-sysroot: $arch: $file missing after unpacking" >&2; exit 1; }
    done
    for file in libpng16.a libz.a libgtest.a libgtest_main.a; do
        [[ -e $lib/$file ]] || { echo "cross-sysroot: $arch: $file missing after unpacking" >&2; exit 1; }
    done

    {
        echo "$stamp_line"
        for deb in "$work"/debs/*.deb; do
            dpkg-deb -f "$deb" Package Version | paste -sd' '
        done
    } >"$work/root/.korvel-sysroot"

    rm -rf "$target"
    mv "$work/root" "$target"
    rm -rf "$work"
    trap - EXIT
    echo "cross-sysroot: $arch ready in $target"
done
