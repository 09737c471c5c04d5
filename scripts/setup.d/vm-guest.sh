#!/usr/bin/env bash
# Fetches what the virtual handheld boots (tests/vm), for each guest:
#   armel  Debian's 32-bit ARM kernel (armhf, armmp flavour), for
#          qemu-system-arm; the handheld's own class of system
#   arm64  Debian's 64-bit ARM kernel, for qemu-system-aarch64; it runs the
#          aarch64 build, and 32-bit programs in compat mode
# with the few modules each guest loads and busybox-static for armel (run by
# both), unpacked into build/vm-cache/guest-<guest>.
#
# The versions are pinned. Security updates replace a kernel package by one
# with a new ABI name, and the archive then may no longer hold the pinned one:
# the newest kernel of the same series is taken instead, and this says so.
#
# Safe to run again: a cache whose stamp names the same packages is kept.
# Remove build/vm-cache to fetch anew.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cache=$root/build/vm-cache

kernel_abi=6.1.0-50
kernel_series=6.1.0
busybox_version=1:1.35.0-4+deb12u1+b1

# The modules each guest's init loads, named as modprobe would; their
# dependencies are found from each module's own depends= field and loaded
# first. On arm64 gpio-keys is a module: loaded first, it is event0 as on
# the 32-bit kernel, and the gamepad event1.
common_modules=(virtio_mmio virtio_blk fat vfat nls_cp437 nls_ascii nls_utf8 evdev)
declare -A guest_arch=([armel]=armhf [arm64]=arm64)
declare -A guest_flavour=([armel]=armmp [arm64]=arm64)
declare -A guest_modules=([armel]="${common_modules[*]} uinput cirrus"
    [arm64]="gpio_keys ${common_modules[*]} uinput cirrus")

apt_opts=(-o DPkg::Lock::Timeout=300 -o APT::Sandbox::User=root -qq)

available() { # package:arch [version]
    local policy
    policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
    if [[ -n ${2-} ]]; then
        grep -qE "^[ *]+${2//+/\\+} " <<<"$policy"
    else
        grep -q 'Candidate: [^(]' <<<"$policy"
    fi
}

choose_kernel() { # flavour arch
    local package=linux-image-$kernel_abi-$1:$2 newest
    if available "$package"; then
        echo "$kernel_abi"
        return
    fi
    # linux-image-<flavour> depends on the current ABI of the series.
    newest=$(apt-cache show "linux-image-$1:$2" 2>/dev/null |
        sed -n "s/^Depends: .*linux-image-\\($kernel_series-[0-9]*\\)-$1.*/\\1/p" | sort -V | tail -n1)
    if [[ -z $newest ]]; then
        echo "vm-guest: no linux-image-$kernel_series-*-$1:$2 in the archive" >&2
        exit 1
    fi
    echo "vm-guest: linux-image-$kernel_abi-$1 is gone from the archive; taking linux-image-$newest-$1" >&2
    echo "$newest"
}

ensure_architectures() {
    local known added=0 arch
    known=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
    for arch in armel armhf arm64; do
        [[ $known == *" $arch "* ]] && continue
        if ((EUID != 0)); then
            echo "vm-guest: apt does not know the $arch architecture; run as root:" >&2
            echo "  sudo dpkg --add-architecture $arch && sudo apt-get update" >&2
            exit 1
        fi
        echo "vm-guest: adding the $arch architecture to apt (for the guest kernels)"
        dpkg --add-architecture "$arch"
        added=1
    done
    if ((added)); then
        apt-get -o DPkg::Lock::Timeout=300 update -qq
    fi
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

ensure_architectures
if ! available busybox-static:armel; then
    apt-get -o DPkg::Lock::Timeout=300 update -qq
fi
busybox='busybox-static:armel'
if available "$busybox" "$busybox_version"; then
    busybox="$busybox=$busybox_version"
else
    echo "vm-guest: busybox-static $busybox_version is gone from the archive; taking the current one"
fi

prepare() { # guest
    local guest=$1
    local arch=${guest_arch[$guest]} flavour=${guest_flavour[$guest]}
    local -a modules
    read -ra modules <<<"${guest_modules[$guest]}"
    local target=$cache/guest-$guest abi kernel stamp_line work
    abi=$(choose_kernel "$flavour" "$arch")
    kernel=linux-image-$abi-$flavour:$arch
    stamp_line="packages: $kernel $busybox modules: ${modules[*]}"
    if [[ -f $target/stamp ]] && grep -qxF "$stamp_line" "$target/stamp"; then
        return
    fi

    work=$(mktemp -d "$cache/.guest.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/debs" "$work/root" "$work/guest" "$work/guest/modules"
    echo "vm-guest: fetching $kernel $busybox"
    (cd "$work/debs" && apt-get "${apt_opts[@]}" download "$kernel" "$busybox")
    for deb in "$work"/debs/*.deb; do
        dpkg -x "$deb" "$work/root"
    done

    local tree=$work/root/lib/modules/$abi-$flavour
    declare -A seen=()
    local -a order=()
    add_module() {
        local name=${1//-/_} file depends dep
        [[ -n ${seen[$name]-} ]] && return
        seen[$name]=1
        file=$(find "$tree" -name "$name.ko" -print -quit)
        if [[ -z $file ]]; then
            file=$(find "$tree" -name "${name//_/-}.ko" -print -quit)
        fi
        if [[ -z $file ]]; then
            echo "vm-guest: module $name not in $kernel" >&2
            exit 1
        fi
        depends=$(grep -ao 'depends=[^[:cntrl:]]*' "$file" | head -n1 | cut -d= -f2)
        for dep in ${depends//,/ }; do
            add_module "$dep"
        done
        cp "$file" "$work/guest/modules/"
        order+=("$(basename "$file")")
    }
    for module in "${modules[@]}"; do
        add_module "$module"
    done
    printf '%s\n' "${order[@]}" >"$work/guest/modules/order"

    cp "$work/root/boot/vmlinuz-$abi-$flavour" "$work/guest/vmlinuz"
    cp "$work/root/bin/busybox" "$work/guest/busybox"
    {
        echo "$stamp_line"
        for deb in "$work"/debs/*.deb; do
            dpkg-deb -f "$deb" Package Version Architecture | paste -sd' '
        done
    } >"$work/guest/stamp"

    rm -rf "$target"
    mv "$work/guest" "$target"
    rm -rf "$work"
    trap - EXIT
    echo "vm-guest: $guest guest: kernel $abi-$flavour and busybox ready in $target"
}

for guest in armel arm64; do
    prepare "$guest"
done
