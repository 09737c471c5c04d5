#!/usr/bin/env bash
# Boots the virtual handheld once at one capture depth and checks what the
# scenario left on the card.
#
#   tests/vm/run.sh --kind armel --build build/armel --helper build/armel
#                   --depth 16 --screen 320x240 --checker PATH --work DIR
#
# The guest is Debian's 32-bit ARM kernel under qemu-system-arm -M virt (TCG)
# for --kind armel, its 64-bit ARM kernel under qemu-system-aarch64 for
# aarch64: a cirrus-vga framebuffer at exactly the screen size (--screen,
# src/korvel/screen.h's through the build) and the depth, a uinput gamepad
# as /dev/input/event1, a FAT card image on virtio-blk at /mnt/sd and
# busybox's syslogd writing /var/log/messages. The programs of
# --build run on it natively; the guest helper comes from the armel tree
# --helper (on the 64-bit kernel it runs in compat mode). The armel programs
# run in normal and in old-kernel mode, the aarch64 ones in normal mode (that
# processor is younger than the old kernel).
#
# Exit status 0 when every check passes, 1 on a failure or a time-out, 77
# (a skip) when the machine lacks what it needs, which is a failure under
# CI=true.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
boot_limit=${KORVEL_VM_TIMEOUT:-540}

kind='' build='' helper_build='' depth='' screen='' checker='' work=''
while (($#)); do
    case $1 in
    --kind) kind=$2 ;;
    --build) build=$2 ;;
    --helper) helper_build=$2 ;;
    --depth) depth=$2 ;;
    --screen) screen=$2 ;;
    --checker) checker=$2 ;;
    --work) work=$2 ;;
    *) echo "vm: unknown argument $1" >&2; exit 1 ;;
    esac
    shift 2
done
if [[ -z $build || -z $helper_build || -z $checker || -z $work || ! $screen =~ ^[0-9]+x[0-9]+$ ]] ||
    [[ $depth != 16 && $depth != 24 ]] || [[ $kind != armel && $kind != aarch64 ]]; then
    echo "usage: run.sh --kind armel|aarch64 --build DIR --helper DIR --depth 16|24 --screen WxH --checker PATH --work DIR" >&2
    exit 1
fi
if [[ $kind == armel ]]; then
    guest=$root/build/vm-cache/guest-armel
    # shellcheck disable=SC2054 # a comma inside a qemu option
    qemu=(qemu-system-arm -M virt,highmem=off -cpu cortex-a15)
    modes="normal old"
else
    guest=$root/build/vm-cache/guest-arm64
    qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57)
    modes="normal"
fi

skip() {
    if [[ ${CI-} == true ]]; then
        echo "vm: cannot run under CI: $*" >&2
        exit 1
    fi
    echo "vm: skipped: $*"
    exit 77
}

for tool in "${qemu[0]}" mkfs.vfat fsck.vfat mcopy mmd cpio; do
    command -v "$tool" >/dev/null || skip "$tool is missing (run scripts/setup.sh)"
done
[[ -f $guest/stamp ]] || skip "no guest kernel in $guest (run scripts/setup.sh)"

daemon=$build/src/korveld$depth
inputmon=$build/tools/inputmon/inputmon
helper=$helper_build/tests/vm/guest/korvel-guest
other_depth=16
[[ $depth == 16 ]] && other_depth=24
other_daemon=$build/src/korveld$other_depth
launcher=$build/korvel.sh # made by the configure step, not executable until installed
for file in "$daemon" "$other_daemon" "$inputmon" "$helper"; do
    [[ -x $file ]] || { echo "vm: $file missing: build the $kind and armel presets first" >&2; exit 1; }
done
[[ -f $launcher ]] || { echo "vm: $launcher missing: configure the $kind preset first" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/initramfs/bin" "$work/initramfs/lib/modules"

# The guest image: busybox, our helper, the modules and init.
image=$work/initramfs
cp "$guest/busybox" "$helper" "$image/bin/"
cp "$guest"/modules/* "$image/lib/modules/"
cp "$here/init" "$image/init"
chmod 755 "$image/init" "$image/bin/busybox" "$image/bin/korvel-guest"
(cd "$image" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -1 >"$work/initramfs.cpio.gz"

# The card: the daemon and its key file in the folder users put them in.
card=$work/card.img
truncate -s 64M "$card"
mkfs.vfat -F 32 -n KORVEL "$card" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$card" ::/korvel ::/korvel-dt ::/korvel-card ::/vm
keyconfig() { # USEDATETIME value
    printf 'I=0\nII=0\nY=0\nA=0\nB=0\nX=0\nL=1\nR=1\nHOME=0\nJOYSTICK=0\nUSEDATETIME=%s\n' "$1"
}
keyconfig 0 >"$work/keyconfig"
keyconfig 1 >"$work/keyconfig-dt"
echo "$depth" >"$work/depth"
echo "$modes" >"$work/modes"
mcopy -i "$card" "$daemon" "$inputmon" ::/korvel/
mcopy -i "$card" "$work/keyconfig" ::/korvel/keyconfig
mcopy -i "$card" "$daemon" ::/korvel-dt/
mcopy -i "$card" "$work/keyconfig-dt" ::/korvel-dt/keyconfig
mcopy -i "$card" "$launcher" "$daemon" "$other_daemon" ::/korvel-card/
mcopy -i "$card" "$work/keyconfig" ::/korvel-card/keyconfig
mcopy -i "$card" "$here/scenario.sh" "$work/depth" "$work/modes" ::/vm/

# boot CARD NAME [cut]: boots the machine on CARD, its console in
# $work/NAMEconsole.log and the emulator's output in $work/NAMEqemu.log.
# With "cut" the machine is not powered off but# killed, as a power cut would, once its console says "power cut": what
# the guest has not synced by then never reaches the card.
boot() {
    local card_image=$1 name=$2 cut=${3-} status=0
    local console=$work/${name}console.log
    : >"$console"
    echo "vm: booting the $kind handheld at depth $depth${cut:+ for a power cut} ($(cut -d' ' -f2- "$guest/stamp" | head -n1))"
    local started
    started=$(date +%s)
    "${qemu[@]}" -smp 2 -m 256 \
        -display none -monitor none -nic none -serial "file:$console" -no-reboot \
        -kernel "$guest/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
        -append "console=ttyAMA0 video=VGA-1:${screen}M-$depth fbcon=map:9 panic=-1 loglevel=4" \
        -drive "file=$card_image,if=none,format=raw,id=card" -device virtio-blk-device,drive=card \
        -device cirrus-vga,romfile= </dev/null >"$work/${name}qemu.log" 2>&1 &
    local machine=$! waited=0 was_cut=''
    while kill -0 "$machine" 2>/dev/null && ((waited < boot_limit * 10)); do
        if [[ -n $cut ]] && grep -q '^scenario: .* power cut' "$console"; then
            kill -KILL "$machine"
            was_cut=yes
            break
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    if [[ -z $was_cut ]] && kill -0 "$machine" 2>/dev/null; then
        kill -KILL "$machine"
        wait "$machine" || true
        echo "vm: FAIL: the virtual handheld did not ${cut:+reach its power cut or }power off within $boot_limit s; its console:" >&2
        tail -n 40 "$console" >&2
        return 1
    fi
    wait "$machine" || status=$?
    echo "vm: the guest ran $(($(date +%s) - started)) s"
    if [[ -n $cut && -z $was_cut ]]; then
        echo "vm: FAIL: the virtual handheld powered off before its power cut; its console:" >&2
        tail -n 40 "$console" >&2
        return 1
    elif [[ -z $cut ]] && ((status != 0)); then
        echo "vm: FAIL: ${qemu[0]} exited with status $status:" >&2
        cat "$work/${name}qemu.log" >&2
        return 1
    fi
}

# The power cut's card: the same folders, its own image.
cut_card=$work/cut.img
cp "$card" "$cut_card"
echo cut >"$work/part"
mcopy -i "$cut_card" "$work/part" ::/vm/part

boot "$card" "" || exit 1
out=$work/card
mkdir -p "$out"
if ! mcopy -s -n -i "$card" ::/vm "$out/" 2>"$work/mcopy.log"; then
    echo "vm: FAIL: cannot read the results from the card:" >&2
    cat "$work/mcopy.log" >&2
    exit 1
fi
results=$out/vm
if [[ ! -f $results/messages || ! -d $results/results/normal ]]; then
    echo "vm: FAIL: the scenario left no results; the console:" >&2
    tail -n 40 "$work/console.log" >&2
    cat "$results/scenario.log" >&2 2>/dev/null || true
    exit 1
fi

failures=0
fail() {
    echo "vm: FAIL [$kind $mode, depth $depth]: $*"
    failures=$((failures + 1))
}
fact() { awk -v key="$1" '$1 == key { $1 = ""; sub(/^ /, ""); print; exit }' "$dir/facts"; }
want_fact() { # key expected what
    local got
    got=$(fact "$1")
    [[ $got == "$2" ]] || fail "$3 (${1}: '${got:-nothing}', want '$2')"
}

# results_of PART: the part's results in $dir (and $mode for the messages);
# false, with a failure, when the scenario recorded nothing there.
results_of() {
    mode=$1
    dir=$results/results/$1
    [[ -f $dir/facts ]] && return
    fail "the scenario recorded nothing"
    return 1
}

check_mode() {
    mode=$1
    dir=$results/results/$mode
    if [[ ! -f $dir/facts ]]; then
        fail "the scenario recorded nothing"
        return
    fi
    local before=$failures

    if [[ $mode == old ]]; then
        want_fact probe_status 0 "the old-kernel launcher does not refuse as 2.6.17: $(grep WRONG "$dir/probe.txt" | tr '\n' ' ')"
    fi
    want_fact pad_node /dev/input/event1 "the gamepad is not /dev/input/event1"
    want_fact pad_status 0 "the gamepad helper failed: $(head -c 300 "$dir/pad.err" 2>/dev/null)"
    if grep -q '^frame_failed ' "$dir/facts"; then
        fail "drawing a frame failed: $(grep -v '^korvel-guest: /dev/fb0 [0-9]' "$dir/frame.err" | head -n3)"
    fi
    for run in run1 run2 run3 run4; do
        want_fact ${run}_status 0 "starting the daemon ($run) did not return 0: $(head -c 200 "$dir/$run.err" 2>/dev/null)"
        [[ $(fact ${run}_pid) =~ ^[0-9]+$ ]] || fail "the daemon ($run) is not running after its start"
    done
    want_fact run1_stopped USR1 "the daemon did not end on SIGUSR1"
    want_fact run2_stopped TERM "the daemon did not end on SIGTERM"
    want_fact run3_stopped TERM "the daemon (date-time names) did not end on SIGTERM"
    while read -r _ name; do
        fail "no complete $name within 60 s"
    done < <(grep '^png_timeout ' "$dir/facts" || true)

    # Exactly the expected files, each showing the frame drawn for it.
    local shots=$dir/photo/screenshots$depth
    local want got
    want=$(awk '{ $NF = ""; sub(/ $/, ""); print }' "$dir/expect" 2>/dev/null | LC_ALL=C sort)
    # The capture on the full card fails after its file is created; the
    # daemon removes that file again, so every name on the card is complete.
    local failed
    failed=$(sed -nE "s@.*Korvel\.daemon\[$(fact run4_pid)\]: Error: Couldn't (write PNG file|finish writing) .*/([^/]*\.png)\.\$@\2@p" \
        "$results/messages" | head -n1)
    [[ -n $failed ]] || fail "the capture on the full card logged no write error"
    if [[ -n $failed && -e $shots/$failed ]]; then
        fail "the failed capture left $failed ($(stat -c %s "$shots/$failed") bytes) on the full card"
    fi
    got=$(ls "$shots" 2>/dev/null | LC_ALL=C sort || true)
    [[ $got == "$want" ]] || fail "the card holds [$(tr '\n' ' ' <<<"$got")], want [$(tr '\n' ' ' <<<"$want")]"
    while read -r line; do
        local frame=${line##* } name=${line% *}
        [[ -f $shots/$name ]] || continue
        "$checker" "$shots/$name" "$depth" "$frame" 2>"$work/check.err" || fail "$(cat "$work/check.err")"
    done <"$dir/expect"
    local stamped
    stamped=$(grep -c '^[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]-[0-9][0-9]-[0-9][0-9]\.png [0-9]*$' \
        "$dir/expect" || true)
    [[ $stamped == 1 ]] || fail "no date-time name of the form 'YYYY-MM-DD HH-MM-SS.png'"
    local counter=$dir/counter
    [[ -f $counter && $(cat "$counter") == 5 ]] ||
        fail "the counter file holds '$(cat "$counter" 2>/dev/null)', want 5"

    # The system log, at local5 under the daemon's identity: "starting" from
    # each launching process; a daemon ended by a signal logs nothing more;
    # one whose capture failed logs the error and "terminated".
    local messages=$results/messages
    logged() { grep -qE "local5\.$1 Korvel\.daemon\[$2\]: $3" "$messages"; }
    for run in run1 run2 run3 run4; do
        local launcher pid
        launcher=$(fact ${run}_launcher)
        pid=$(fact ${run}_pid)
        logged info "$launcher" 'starting$' ||
            fail "the system log has no 'starting' from the launching process $launcher ($run)"
        [[ $pid =~ ^[0-9]+$ ]] || continue
        if [[ $run == run4 ]]; then
            logged notice "$pid" 'Error: ' ||
                fail "the system log has no error from pid $pid for the capture on a full card"
            logged notice "$pid" 'terminated$' ||
                fail "the system log has no 'terminated' from pid $pid after the failed capture"
        elif logged '[a-z]+' "$pid" 'terminated$'; then
            fail "the daemon logged 'terminated' though a signal ended it ($run)"
        fi
    done
    want_fact run4_ended yes "the daemon did not end after a failed capture on a full card"

    # inputmon: one line per press, repeat and release, nothing else.
    local monitor_want
    monitor_want=$(printf 'button 0x120 pressed\nbutton 0x120 pressed\nbutton 0x120 released\nbutton 0x126 pressed\nbutton 0x126 released')
    [[ $(cat "$dir/inputmon.txt" 2>/dev/null) == "$monitor_want" ]] ||
        fail "inputmon printed [$(head -c 400 "$dir/inputmon.txt" 2>/dev/null | tr '\n' '|')], want [$(tr '\n' '|' <<<"$monitor_want")]"

    if ((failures == before)); then
        echo "vm: passed [$kind $mode, depth $depth]"
    fi
}

# What the scenario's run_screen left: the build that does not fit the
# screen, korvel.sh choosing and refusing, the panned page.
check_screen() {
    results_of screen || return
    local before=$failures messages=$results/messages pid
    want_fact pad_status 0 "the gamepad helper failed: $(head -c 300 "$dir/pad.err" 2>/dev/null)"
    if grep -q '^frame_failed ' "$dir/facts"; then
        fail "drawing a page failed: $(grep -v '^korvel-guest: /dev/fb0 [0-9]' "$dir/frame.err" | head -n3)"
    fi

    # korveld<other> on this screen: the notice, "terminated", no file.
    pid=$(fact wrong_pid)
    want_fact wrong_status 0 "korveld$other_depth did not start: $(head -c 200 "$dir/wrong.err" 2>/dev/null)"
    want_fact wrong_ended yes "korveld$other_depth did not end after its capture on a $depth-bit screen"
    want_fact wrong_files "" "korveld$other_depth left files on a $depth-bit screen"
    local notice="Error: /dev/fb0 is $screen at $depth bits per pixel; korveld$other_depth captures $other_depth."
    grep -qF "Korvel.daemon[$pid]: $notice" "$messages" ||
        fail "the system log has no '$notice' from korveld$other_depth (pid $pid): $(grep -F "Korvel.daemon[$pid]" "$messages" | tr '\n' '|')"
    grep -qE "local5\.notice Korvel\.daemon\[$pid\]: terminated$" "$messages" ||
        fail "korveld$other_depth (pid $pid) logged no 'terminated' after the notice"

    # korvel.sh without an argument starts korveld<depth>; a second start
    # is refused, names the pid and returns 0.
    pid=$(fact first_pid)
    want_fact first_status 0 "korvel.sh did not return 0: $(head -c 200 "$dir/first.err" 2>/dev/null)"
    [[ $pid =~ ^[0-9]+$ ]] || fail "korvel.sh without an argument did not start korveld$depth"
    want_fact first_other "" "korvel.sh without an argument started korveld$other_depth"
    want_fact second_status 0 "the second korvel.sh did not return 0: $(head -c 200 "$dir/second.err" 2>/dev/null)"
    grep -qF "korveld$depth is already running (pid $pid)" "$dir/second.out" ||
        fail "the second korvel.sh said [$(cat "$dir/second.out" "$dir/second.err" 2>/dev/null | tr '\n' '|')], want the running pid $pid"
    want_fact daemons 1 "a second korvel.sh started another korveld$depth"
    want_fact first_stopped USR1 "the daemon started by korvel.sh did not end on SIGUSR1"

    # The second page was on screen: the screenshot is that page.
    want_fact pan_status 0 "panning to the second page failed: $(grep -v '^korvel-guest: /dev/fb0' "$dir/frame.err" | head -n3)"
    local shots=$dir/photo/screenshots$depth
    if [[ -f $shots/screenshot1.png ]]; then
        "$checker" "$shots/screenshot1.png" "$depth" 9 2>"$work/check.err" ||
            fail "the screenshot of the panned screen is not its visible page: $(cat "$work/check.err")"
    else
        fail "no screenshot1.png of the panned screen"
    fi
    [[ $(ls "$shots" 2>/dev/null) == screenshot1.png ]] ||
        fail "the card holds [$(ls "$shots" 2>/dev/null | tr '\n' ' ')], want [screenshot1.png]"

    if ((failures == before)); then
        echo "vm: passed [$kind screen, depth $depth]"
    fi
}

# What the scenario's run_links left: nobody's hard link of root's link in
# place of the output directory is refused; nothing lands outside the card.
check_links() {
    results_of links || return
    local before=$failures messages=$results/messages pid
    want_fact protected_hardlinks 0 "protected_hardlinks could not be switched off"
    want_fact ln_status 0 "nobody could not hard-link root's link: $(head -c 200 "$dir/ln.err" 2>/dev/null)"
    want_fact link_owner 0 "the hard link is not root's link"
    want_fact link_count 2 "the hard link does not have two names"
    want_fact links_status 0 "the daemon did not start: $(head -c 200 "$dir/links.err" 2>/dev/null)"
    want_fact links_ended yes "the daemon did not end after its capture through the hard link"
    want_fact outside "" "the daemon wrote outside the card"
    pid=$(fact links_pid)
    local notice="Error: /mnt/sd/photo/screenshots$depth is a link of another user, not followed."
    grep -qF "Korvel.daemon[$pid]: $notice" "$messages" ||
        fail "the system log has no '$notice' from pid $pid: $(grep -F "Korvel.daemon[$pid]" "$messages" | tr '\n' '|')"
    if ((failures == before)); then
        echo "vm: passed [$kind links, depth $depth]"
    fi
}

# fsck.vfat's findings on a card image, but for the dirty bit of a volume
# that was not unmounted, which a power cut always leaves: Linux sets it in
# the boot sector (byte 65 on FAT32), not in the sector's backup.
fsck_findings() {
    fsck.vfat -n "$1" 2>&1 | grep -vE '^fsck\.fat |^Dirty bit is set|Automatically removing dirty bit|^Leaving filesystem unchanged|^ *$|: [0-9]+ files, [0-9]+/[0-9]+ clusters$|^There are differences between boot sector and its backup\.$|^This is mostly harmless\. Differences: \(offset:original/backup\)$|^  65:01/00$|^  Not automatically fixing this\.$' || true
}

# want_shots DIR NAME:FRAME...: DIR holds exactly these screenshots and the
# temporary files the caller allows in $allowed_temps ("" for none), each
# screenshot showing its frame.
want_shots() {
    local shots=$1 want got entry
    shift
    want=$(printf '%s\n' "$@" ${allowed_temps:+"$allowed_temps"} | sed 's/:[0-9]*$//' | LC_ALL=C sort)
    got=$(ls -A "$shots" 2>/dev/null | LC_ALL=C sort || true)
    [[ $got == "$want" ]] || fail "the card holds [$(tr '\n' ' ' <<<"$got")], want [$(tr '\n' ' ' <<<"$want")]"
    for entry in "$@"; do
        [[ -f $shots/${entry%:*} ]] || continue
        "$checker" "$shots/${entry%:*}" "$depth" "${entry##*:}" 2>"$work/check.err" || fail "$(cat "$work/check.err")"
    done
}

# The power cut: the card as the cut left it, checked with fsck.vfat and
# read on the host; then the next boot on that card, checked once more.
check_cut() {
    mode=cut
    local before=$failures cut_out=$work/cut findings temp
    rm -rf "$cut_out" "$work/after-cut"
    mkdir -p "$cut_out" "$work/after-cut"
    boot "$cut_card" cut- cut || { fail "the power-cut boot did not reach its cut"; return; }
    findings=$(fsck_findings "$cut_card")
    [[ -z $findings ]] || fail "fsck.vfat after the power cut: $(tr '\n' '|' <<<"$findings")"
    if ! mcopy -s -n -i "$cut_card" ::/vm/results/cut ::/photo ::/vm/scenario.log "$cut_out/" 2>"$work/mcopy.log"; then
        fail "cannot read the card after the power cut: $(cat "$work/mcopy.log")"
        return
    fi
    dir=$cut_out/cut
    want_fact cut_status 0 "starting the daemon for the power cut did not return 0"
    # The cut fell into the PNG's write, under its temporary name.
    temp=$(fact cut_file)
    temp=${temp##*/}
    [[ $temp =~ ^\.screenshot2\.png\.$(fact cut_pid)\.[0-9a-f]+$ ]] ||
        fail "the power cut did not fall into the write of the PNG's temporary file (the file being written: '$(fact cut_file)', the card then held [$(fact cut_entries)])"
    # No screenshot name holds an incomplete PNG: the cut-off file has
    # only its temporary name.
    allowed_temps=$temp want_shots "$cut_out/photo/screenshots$depth" screenshot1.png:1
    [[ $(cat "$cut_out/photo/screenshots/lastscreenshot$depth" 2>/dev/null) == 2 ]] ||
        fail "after the power cut the counter file holds '$(cat "$cut_out/photo/screenshots/lastscreenshot$depth" 2>/dev/null)', want 2"

    # The next boot: the temporary file is gone once the daemon has started,
    # and the next screenshot is number 2.
    mode=after-cut
    echo after_cut >"$work/part"
    mcopy -o -i "$cut_card" "$work/part" ::/vm/part
    boot "$cut_card" after-cut- || { fail "the boot after the power cut failed"; return; }
    findings=$(fsck_findings "$cut_card")
    [[ -z $findings ]] || fail "fsck.vfat after the boot that followed the cut: $(tr '\n' '|' <<<"$findings")"
    if ! mcopy -s -n -i "$cut_card" ::/vm/results/after_cut ::/photo ::/vm/scenario.log "$work/after-cut/" 2>"$work/mcopy.log"; then
        fail "cannot read the card after the boot that followed the cut: $(cat "$work/mcopy.log")"
        return
    fi
    dir=$work/after-cut/after_cut
    want_fact next_status 0 "starting the daemon after the power cut did not return 0"
    want_fact start_entries screenshot1.png "the daemon's start after the power cut did not leave only screenshot1.png"
    want_fact next_stopped USR1 "the daemon after the power cut did not end on SIGUSR1"
    grep -q '^png_timeout ' "$dir/facts" && fail "no complete screenshot2.png within 60 s after the power cut"
    allowed_temps='' want_shots "$work/after-cut/photo/screenshots$depth" screenshot1.png:1 screenshot2.png:3
    [[ $(cat "$dir/counter" 2>/dev/null) == 2 ]] ||
        fail "after the next boot the counter file holds '$(cat "$dir/counter" 2>/dev/null)', want 2"
    if ((failures == before)); then
        echo "vm: passed [$kind power cut, depth $depth]"
    fi
}

# Each check reports its own failure; one missing result must not hide the
# others.
set +e
for mode in $modes; do
    check_mode "$mode"
done
check_screen
check_links
check_cut
if ((failures)); then
    echo "vm: $failures failures; the scenario's log:"
    sed 's/^/  /' "$results/scenario.log"
    for part in cut after-cut; do
        if [[ -f $work/$part/scenario.log ]]; then
            echo "vm: the scenario's log of the $part boot:"
            sed 's/^/  /' "$work/$part/scenario.log"
        fi
    done
    exit 1
fi
echo "vm: all checks passed for $kind at depth $depth"
