#!/usr/bin/env bash
# The README's demo command on a fresh machine: makes a minimal Debian 12
# (debootstrap --variant=minbase bookworm, from the Debian mirror this
# machine's apt uses), clones the project's committed state into it and runs
# scripts/demo.sh there as root. The new root is a mount point of its own in a
# private mount and pid namespace, with /proc, /dev and a tmpfs /tmp, so that
# the simulated handheld's namespaces work as on a real machine. Everything is
# made anew in build/fresh-debian each run, and nothing outside it is kept.
#
# Needs root. KORVEL_DEBIAN_MIRROR names another mirror.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$root/build/fresh-debian
target=$work/root

if ((EUID != 0)); then
    echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2
    exit 1
fi

# The URI of the first Debian source for bookworm itself (not its security or
# update suites) in apt's lists, one-line or deb822.
debian_mirror() {
    shopt -s nullglob
    local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    local sources=(/etc/apt/sources.list.d/*.sources)
    if ((${#lists[@]})); then
        awk '$1 == "deb" { sub(/\[[^]]*\] */, ""); if ($3 == "bookworm") { print $2; exit } }' \
            "${lists[@]}" 2>/dev/null
    fi
    if ((${#sources[@]})); then
        awk 'function flush() { if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && uri != "") { print uri; found = 1; exit } types = suites = uri = "" }
             /^[[:space:]]*$/ { flush(); next }
             /^Types:/ { $1 = ""; types = $0 " " }
             /^Suites:/ { $1 = ""; suites = $0 " " }
             /^URIs:/ { uri = $2 }
             END { if (!found) flush() }' "${sources[@]}"
    fi
}

mirror=${KORVEL_DEBIAN_MIRROR:-$(debian_mirror | head -1)}
if [[ -z $mirror ]]; then
    echo "fresh-debian: apt names no Debian bookworm source; set KORVEL_DEBIAN_MIRROR" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$target"' EXIT

echo "fresh-debian: debootstrap --variant=minbase bookworm from $mirror"
start=$SECONDS
if ! debootstrap --variant=minbase bookworm "$target" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -20 "$work/debootstrap.log" >&2
    echo "fresh-debian: debootstrap failed (log: $work/debootstrap.log)" >&2
    exit 1
fi
echo "fresh-debian: root made in $((SECONDS - start)) s"

git clone --quiet "$root" "$target/root/korvel"
cp /etc/resolv.conf "$target/etc/resolv.conf"

echo "fresh-debian: scripts/demo.sh in the fresh root"
start=$SECONDS
# shellcheck disable=SC2016 # expanded by the inner shell
if ! unshare --mount --pid --fork -- bash -euc '
    target=$1
    mount --bind "$target" "$target"
    mount -t proc proc "$target/proc"
    mount --rbind /dev "$target/dev"
    mount -t tmpfs tmpfs "$target/tmp"
    exec chroot "$target" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/korvel && scripts/demo.sh"
' fresh-debian "$target" >"$work/demo.log" 2>&1; then
    tail -30 "$work/demo.log" >&2
    echo "fresh-debian: scripts/demo.sh failed in the fresh root (log: $work/demo.log)" >&2
    exit 1
fi
shopt -s nullglob
pngs=("$target"/root/korvel/demo-output/16/*.png)
if ((${#pngs[@]} == 0)); then
    tail -30 "$work/demo.log" >&2
    echo "fresh-debian: the demo left no screenshot in demo-output/16/ (log: $work/demo.log)" >&2
    exit 1
fi
sed -n '/^demo:/,$p' "$work/demo.log" | tail -40
echo "fresh-debian: the demo passed in $((SECONDS - start)) s (${#pngs[@]} screenshots)"
