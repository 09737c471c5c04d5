#!/usr/bin/env bash
# Builds the handheld's own tree, build/musl/armel: musl (Debian's armel
# musl-dev, unpacked), zlib and libpng compiled from Debian's source packages
# by the armel cross compiler against musl, GoogleTest from Debian's
# googletest sources the same way, and a GCC driver file (-specs=) that makes
# arm-linux-gnueabi-gcc/g++ compile and link against all that instead of
# glibc. cmake/toolchains/arm-linux-musleabi.cmake reads the tree.
#
# Why not glibc: Debian's armel glibc assumes Linux 3.2 and calls what the
# handheld's 2.6 kernel lacks without falling back; musl falls back.
#
# Every download comes from Debian's archive by package name, at the versions
# named below. When the archive has replaced one (a security update), the
# newest version of the same upstream release is taken instead, and the stamp
# records what was used. Source packages need deb-src entries; as root this
# step adds them for the Debian archives apt already uses.
#
# Safe to run again: a tree whose stamp names the same versions is kept.
# Remove build/musl to build it anew.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$root/build/musl/armel

# package=version: binary packages for armel, then source packages.
musl_debs=(musl-dev=1.2.3-1 musl=1.2.3-1)
sources=(zlib=1:1.2.13.dfsg-1 libpng1.6=1.6.39-2+deb12u5)

triplet=arm-linux-gnueabi
gxx_version=12
cxx_include=/usr/$triplet/include/c++/$gxx_version
gcc_lib=/usr/lib/gcc-cross/$triplet/$gxx_version
kernel_include=/usr/$triplet/include
googletest_src=/usr/src/googletest
compat=$root/cmake/toolchains/musl

# The stamp also names this step and the compatibility files by content, so
# a change to either builds the tree anew.
stamp_line="wanted: ${musl_debs[*]} ${sources[*]} $(cat "${BASH_SOURCE[0]}" "$compat"/* | sha256sum | cut -c1-16)"
if [[ -f $out/.korvel-musl ]] && grep -qxF "$stamp_line" "$out/.korvel-musl"; then
    exit 0
fi

for need in "$triplet-g++" dpkg-source make; do
    command -v "$need" >/dev/null || { echo "musl-armel: $need missing (scripts/packages)" >&2; exit 1; }
done
for dir in "$cxx_include" "$gcc_lib/include" "$kernel_include/linux" "$googletest_src/googletest"; do
    [[ -d $dir ]] || { echo "musl-armel: $dir missing (scripts/packages)" >&2; exit 1; }
done

mkdir -p "$root/build/musl"
exec 9>"$root/build/musl/.lock"
flock 9
if [[ -f $out/.korvel-musl ]] && grep -qxF "$stamp_line" "$out/.korvel-musl"; then
    exit 0 # built by another shell meanwhile
fi

step_name=musl-armel
# shellcheck source=scripts/setup.d/debian-source.bash
source "$root/scripts/setup.d/debian-source.bash"

work=$(mktemp -d "$root/build/musl/.armel.XXXXXX")
trap 'rm -rf "$work"' EXIT
sys=$work/tree
mkdir -p "$work/debs" "$work/src" "$sys/include" "$sys/lib"
used=()

# musl: headers, crt files and libc.a, from apt's armel lists.
if [[ " $(dpkg --print-foreign-architectures | tr '\n' ' ') " != *" armel "* ]]; then
    if ((EUID != 0)); then
        echo "musl-armel: apt does not know the armel architecture; run as root:" >&2
        echo "  sudo dpkg --add-architecture armel && sudo apt-get update" >&2
        exit 1
    fi
    dpkg --add-architecture armel
    apt-get -o DPkg::Lock::Timeout=300 update -qq
fi
for entry in "${musl_debs[@]}"; do
    name=${entry%%=*}
    if ! version=$(fetch binary "$name:armel" "${entry#*=}" "$work/debs"); then
        apt-get -o DPkg::Lock::Timeout=300 update -qq || true
        version=$(fetch binary "$name:armel" "${entry#*=}" "$work/debs") ||
            { echo "musl-armel: Debian's archive serves no $name:armel ${entry#*=} (dpkg --add-architecture armel?)" >&2; exit 1; }
    fi
    used+=("$name:armel=$version")
done
for deb in "$work"/debs/*.deb; do
    dpkg -x "$deb" "$work/musl"
done
cp -a "$work/musl/usr/include/arm-linux-musleabi/." "$sys/include/"
cp -a "$work/musl/usr/lib/arm-linux-musleabi/." "$sys/lib/"
rm -f "$sys/lib/musl-gcc.specs"
# The kernel's own headers (linux/input.h and the like) are libc-neutral;
# only these directories are taken from the cross compiler's tree, never
# glibc's headers beside them.
mkdir -p "$sys/kernel"
for dir in linux asm asm-generic mtd; do
    cp -a "$kernel_include/$dir" "$sys/kernel/"
done

# The -specs= file: musl's headers, start files and libc.a instead of glibc's
# (ld's -nostdlib keeps the cross compiler's glibc out of the search), libgcc
# for the compiler's helpers, and for C++ libstdc++'s headers with the
# compatibility header ahead of them, which the C++ library's headers need
# to compile (cmake/toolchains/musl/libstdcxx-musl.h).
cat >"$sys/musl.specs" <<EOF
%rename cc1 old_cc1
%rename cc1plus old_cc1plus
%rename link old_link

*cc1:
%(old_cc1) -nostdinc -idirafter $gcc_lib/include -idirafter $out/include -idirafter $out/kernel

*cc1plus:
%(old_cc1plus) -D__GLIBC_PREREQ(major,minor)=1 -isystem $cxx_include -isystem $cxx_include/$triplet -isystem $cxx_include/backward -include $out/compat/libstdcxx-musl.h

*link_libgcc:
-L$out/lib -L$gcc_lib

*startfile:
$out/lib/crt1.o $out/lib/crti.o $gcc_lib/crtbeginT.o

*endfile:
$gcc_lib/crtend.o $out/lib/crtn.o

*lib:
-lc

*link:
%(old_link) -nostdlib
EOF

# The second -specs= file, for the unit tests alone: what the C++ library's
# streams and locales call beyond musl (libstdcxx-musl*.c), after the C++
# library on the link line. The shipped programs link none of the C++
# library's objects, so they get neither.
cat >"$sys/libstdcxx-musl.specs" <<EOF
%rename lib musl_lib

*lib:
%(musl_lib) -lstdcxx-musl -lc
EOF

# A section per function and datum, so that the programs' links
# (--gc-sections) keep only what they call: of libpng the write side, without
# the read side that png.c's png_image_free refers to.
cc=("$triplet-gcc" -specs="$sys/musl.specs" -O2 -ffunction-sections -fdata-sections)
# The -specs= file names the final directory; build against a link to the work
# tree until it is moved there.
rm -rf "$out"
mkdir -p "$(dirname "$out")"
ln -s "$sys" "$out"

# The few glibc names the C++ library needs beyond musl (see the files).
mkdir -p "$sys/compat"
cp "$compat/libstdcxx-musl.h" "$sys/compat/"
for source in "$compat"/*.c; do
    "${cc[@]}" -Wall -Wextra -Werror -c "$source" -o "$work/$(basename "$source" .c).o"
done
$triplet-ar rcs "$sys/lib/libstdcxx-musl.a" "$work"/*.o

add_deb_src
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
for entry in "${sources[@]}"; do
    name=${entry%%=*}
    version=$(fetch source "$name" "${entry#*=}" "$work/src") ||
        { echo "musl-armel: Debian's archive serves no source of $name ${entry#*=}" >&2; exit 1; }
    echo "musl-armel: building $name $version for armel with musl"
    (cd "$work/src" && dpkg-source --no-check -x ./"${name}_${version#*:}.dsc" "$name" >/dev/null)
    used+=("$name=$version")
done

# zlib: its own configure, static only.
(cd "$work/src/zlib" &&
    CC="${cc[*]}" AR=$triplet-ar RANLIB=$triplet-ranlib CHOST=$triplet ./configure --static --prefix="$sys" >/dev/null &&
    make -s -j"$jobs" libz.a &&
    cp zlib.h zconf.h "$sys/include/" && cp libz.a "$sys/lib/")

# libpng: the core sources with the released configuration header; the armel
# processors have no NEON.
(cd "$work/src/libpng1.6" &&
    cp scripts/pnglibconf.h.prebuilt pnglibconf.h &&
    objs=() &&
    for c in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil; do
        "${cc[@]}" -DPNG_ARM_NEON_OPT=0 -I. -c "$c.c" -o "$c.o" && objs+=("$c.o")
    done &&
    $triplet-ar rcs libpng16.a "${objs[@]}" &&
    cp png.h pngconf.h pnglibconf.h "$sys/include/" && cp libpng16.a "$sys/lib/")
ln -s libpng16.a "$sys/lib/libpng.a"

# GoogleTest for the unit tests (which, unlike the programs, need the whole
# C++ library).
cmake -S "$googletest_src" -B "$work/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=arm \
    -DCMAKE_C_COMPILER=$triplet-gcc -DCMAKE_CXX_COMPILER=$triplet-g++ \
    -DCMAKE_C_FLAGS="-specs=$out/musl.specs" -DCMAKE_CXX_FLAGS="-specs=$out/musl.specs" \
    -DCMAKE_EXE_LINKER_FLAGS="-static -specs=$out/libstdcxx-musl.specs" \
    -DCMAKE_INSTALL_PREFIX="$sys" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_GMOCK=ON >"$work/gtest.log" 2>&1 ||
    { cat "$work/gtest.log" >&2; exit 1; }
cmake --build "$work/gtest" -j"$jobs" >>"$work/gtest.log" 2>&1 || { cat "$work/gtest.log" >&2; exit 1; }
cmake --install "$work/gtest" >>"$work/gtest.log" 2>&1 || { cat "$work/gtest.log" >&2; exit 1; }

{
    echo "$stamp_line"
    echo "used: ${used[*]}"
    echo "googletest: $(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)"
} >"$sys/.korvel-musl"

rm "$out"
mv "$sys" "$out"
rm -rf "$work"
trap - EXIT
echo "musl-armel: ready in $out (${used[*]})"
