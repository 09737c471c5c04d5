#!/usr/bin/env bash
# Installs what a command needs, by set:
#
#   scripts/setup.sh SET...     e.g. scripts/setup.sh base cross
#   scripts/setup.sh [all]      every set
#
# A set is a file scripts/packages/<set>.txt, the Debian packages it needs one
# a line (# starts a comment), and the optional steps scripts/setup.d/<set>.sh
# and scripts/setup.d/<set>-*.sh, run after the packages are in (the cross set
# unpacks the ARM sysroots that way). Adding a set is adding its file.
#
# Safe to run again, and beside another set-up: it installs only what is
# missing, and as root one set-up at a time touches apt. Not as root it
# prints the command that installs what is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

known=()
for list in "$here"/packages/*.txt; do
    known+=("$(basename "$list" .txt)")
done

sets=("$@")
if ((${#sets[@]} == 0)) || [[ " ${sets[*]} " == *" all "* ]]; then
    sets=("${known[@]}")
fi
for set in "${sets[@]}"; do
    if [[ ! -f $here/packages/$set.txt ]]; then
        echo "setup: unknown set '$set' (sets: ${known[*]}, all)" >&2
        exit 2
    fi
done

if ((EUID == 0)); then
    # Several set-ups may run at once (one per command, or per developer
    # shell); apt and dpkg take one at a time, and the loser of a race would
    # fail. The lock lives in a directory only root can write, so nobody can
    # plant a link or a FIFO at its name.
    lock_file=/run/korvel-setup.lock
    exec {lock}>>"$lock_file"
    if ! flock --nonblock "$lock"; then
        echo "setup: waiting for another set-up to finish (it holds $lock_file)" >&2
        flock "$lock"
        echo "setup: the other set-up finished; going on" >&2
    fi
fi

mapfile -t wanted < <(for set in "${sets[@]}"; do cat "$here/packages/$set.txt"; done |
    sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [[ $status != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    if ((EUID == 0)); then
        echo "setup: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        # Waits for an apt run of somebody else's instead of failing at once.
        apt_opts=(-o DPkg::Lock::Timeout=600)
        apt-get "${apt_opts[@]}" update -qq
        apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "setup: missing packages; run as root:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
fi

shopt -s nullglob
for set in "${sets[@]}"; do
    for step in "$here/setup.d/$set.sh" "$here"/setup.d/"$set"-*.sh; do
        if [[ -f $step ]]; then
            bash "$step"
        fi
    done
done
echo "setup: ready (${sets[*]})"
