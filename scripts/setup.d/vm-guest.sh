#!/usr/bin/env bash
# Fetches what the virtual handheld boots (tests/vm): Debian's 32-bit ARM
# kernel (armhf, armmp flavour), the few modules the guest loads, and
# busybox-static for armel, unpacked into build/vm-cache/guest.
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
target=$cache/guest

kernel_abi=6.1.0-50
kernel_series=6.1.0
busybox_version=1:1.35.0-4+deb12u1+b1

# The modules the guest's init loads, named as modprobe would; their
# dependencies are found from each module's own depends= field and loaded
# first.
modules=(virtio_mmio virtio_blk fat vfat nls_cp437 nls_ascii nls_utf8 evdev uinput cirrus)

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

choose_kernel() {
    local package=linux-image-$kernel_abi-armmp:armhf newest
    if available "$package"; then
        echo "$kernel_abi"
        return
    fi
    # linux-image-armmp depends on the current ABI of the series.
    newest=$(apt-cache show linux-image-armmp:armhf 2>/dev/null |
        sed -n "s/^Depends: .*linux-image-\\($kernel_series-[0-9]*\\)-armmp.*/\\1/p" | sort -V | tail -n1)
    if [[ -z $newest ]]; then
        echo "vm-guest: no linux-image-$kernel_series-*-armmp:armhf in the archive" >&2
        exit 1
    fi
    echo "vm-guest: linux-image-$kernel_abi-armmp is gone from the archive; taking linux-image-$newest-armmp" >&2
    echo "$newest"
}

ensure_armhf() {
    [[ " $(dpkg --print-foreign-architectures | tr '\n' ' ') " == *" armhf "* ]] && return
    if ((EUID != 0)); then
        echo "vm-guest: apt does not know the armhf architecture; run as root:" >&2
        echo "  sudo dpkg --add-architecture armhf && sudo apt-get update" >&2
        exit 1
    fi
    echo "vm-guest: adding the armhf architecture to apt (for the ARM kernel)"
    dpkg --add-architecture armhf
    apt-get -o DPkg::Lock::Timeout=300 update -qq
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

ensure_armhf
if ! available busybox-static:armel; then
    apt-get -o DPkg::Lock::Timeout=300 update -qq
fi
abi=$(choose_kernel)
busybox=busybox-static:armel
if available "$busybox" "$busybox_version"; then
    busybox="$busybox=$busybox_version"
else
    echo "vm-guest: busybox-static $busybox_version is gone from the archive; taking the current one"
fi
kernel=linux-image-$abi-armmp:armhf
stamp_line="packages: $kernel $busybox modules: ${modules[*]}"
if [[ -f $target/stamp ]] && grep -qxF "$stamp_line" "$target/stamp"; then
    exit 0
fi

work=$(mktemp -d "$cache/.guest.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root" "$work/guest" "$work/guest/modules"
echo "vm-guest: fetching $kernel $busybox"
(cd "$work/debs" && apt-get "${apt_opts[@]}" download "$kernel" "$busybox")
for deb in "$work"/debs/*.deb; do
    dpkg -x "$deb" "$work/root"
done

tree=$work/root/lib/modules/$abi-armmp
declare -A seen=()
order=()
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

cp "$work/root/boot/vmlinuz-$abi-armmp" "$work/guest/vmlinuz"
cp "$work/root/bin/busybox" "$work/guest/busybox"
{
    echo "$stamp_line"
    for deb in "$work"/debs/*.deb; do
        dpkg-deb -f "$deb" Package Version Architecture | paste -sd' '
    done
} >"$work/guest/stamp"

rm -rf "$target"
mv "$work/guest" "$target"
echo "vm-guest: guest kernel $abi-armmp and busybox ready in $target"
