# The virtual handheld's scenario (busybox sh), started by init from the
# card's folder /mnt/sd/korvel. It uses the programs as a user does and
# records what happened under /mnt/sd/vm/results/<mode>; the host checks it.
#
# /mnt/sd/vm/depth names the daemon (korveld16 or korveld24); /mnt/sd/vm/modes
# lists how each part runs: as started from the shell (normal) and under the
# old-kernel launcher (old), which refuses the calls Linux 2.6.17 lacks.
#
# Per mode the results hold: facts (one "key value" a line), expect (each PNG
# name and the frame drawn for it), inputmon.txt, the photo tree, and the
# logs of the helper. Waits are bounded; a step that times out is recorded and
# the scenario goes on.
depth=$(cat /mnt/sd/vm/depth)
daemon=korveld$depth
card=/mnt/sd
shots=$card/photo/screenshots$depth

L=0x124
R=0x125
A=0x120
X=0x121
HOME=0x126

log() {
    line="scenario: [$(cut -d' ' -f1 /proc/uptime)] $*"
    echo "$line"
    echo "$line" >/dev/console
}

# A gamepad helper that died must not take the scenario with it.
trap '' PIPE

# wait_for TENTHS COMMAND...: true once COMMAND is, false after TENTHS/10 s.
wait_for() {
    tenths=$1
    shift
    while ! "$@"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        usleep 100000
    done
}

fact() { echo "$1 $2" >>"$out/facts"; }

# A finished PNG ends with its IEND chunk; the daemon writes nothing after it.
png_done() { [ -f "$1" ] && tail -c 12 "$1" | grep -q IEND; }

pad_commands=0
pad_ready() { [ "$(grep -c '^ok$' /tmp/pad.out)" -ge "$pad_commands" ]; }
pad_answered() { pad_ready || gone "$pad_pid"; }
# pad COMMAND: sends a command to the gamepad and waits until it is written.
pad() {
    echo "$*" >&3
    pad_commands=$((pad_commands + 1))
    if ! wait_for 300 pad_answered || ! pad_ready; then
        log "gamepad did not answer '$*'"
    fi
}
press() { pad press "$1"; }
release() { pad release "$1"; }

frame() {
    korvel-guest frame "$depth" "$1" 2>>"$out/frame.err" || fact frame_failed "$1"
}

# expect_png NAME FRAME: waits up to 60 s for screenshot NAME of frame FRAME
# while the daemon runs.
png_or_gone() { png_done "$1" || [ -z "$pid" ] || gone "$pid"; }
expect_png() {
    echo "$1 $2" >>"$out/expect"
    if wait_for 600 png_or_gone "$shots/$1" && png_done "$shots/$1"; then
        log "$1 written"
    else
        log "$1 not written within 60 s"
        fact png_timeout "$1"
    fi
}

pid_of() { pidof "$1" | cut -d' ' -f1; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# start RUN: starts the daemon from the current folder and records its pid.
start() {
    $launch ./"$daemon" 2>"$out/$1.err" &
    launcher=$!
    wait "$launcher"
    fact "$1_status" $?
    fact "$1_launcher" "$launcher"
    pid=
    wait_for 30 test -n "$(pid_of "$daemon")" && pid=$(pid_of "$daemon")
    fact "$1_pid" "${pid:-none}"
    log "$1: daemon pid ${pid:-none}"
}

# stop RUN SIGNAL: signals the daemon and waits up to 10 s for it to end.
stop() {
    [ -n "$pid" ] || return
    kill -"$2" "$pid"
    if wait_for 100 gone "$pid"; then
        fact "$1_stopped" "$2"
    else
        fact "$1_stopped" "no"
        kill -KILL "$pid"
    fi
}

# pad_start: creates the gamepad, fed through descriptor 3.
pad_start() {
    rm -f /tmp/pad.in /tmp/pad.out
    mkfifo /tmp/pad.in
    : >/tmp/pad.out
    korvel-guest pad </tmp/pad.in >/tmp/pad.out 2>"$out/pad.err" &
    pad_pid=$!
    exec 3>/tmp/pad.in
    pad_commands=0
    if wait_for 100 grep -q /dev/input /tmp/pad.out; then
        fact pad_node "$(head -n1 /tmp/pad.out)"
        # The node line is not an answer to a command.
    else
        fact pad_node none
    fi
}

# pad_stop: removes the gamepad.
pad_stop() {
    exec 3>&-
    wait "$pad_pid"
    fact pad_status $?
}

# capture_ends RUN: presses R+L and waits up to 60 s for the daemon to end
# after a capture that must fail.
capture_ends() {
    press $R
    press $L
    if [ -n "$pid" ] && wait_for 600 gone "$pid"; then
        fact "$1_ended" yes
    else
        fact "$1_ended" no
        stop "$1" TERM
    fi
    release $L
    release $R
}

run_mode() {
    mode=$1
    launch=
    [ "$mode" = old ] && launch="korvel-guest oldkernel"
    out=$card/vm/results/$mode
    mkdir -p "$out"
    log "mode $mode"

    rm -rf "$card/photo"
    mkdir -p "$card/photo/screenshots"
    rm -f /tmp/Korvel.daemon

    pad_start

    # Run 1, numbered names: presses that are no combination, the
    # combination, its autorepeat, a burst during a capture; SIGUSR1.
    # (Runs 1 to 3 end on a signal, 4 on a failed capture.)
    cd "$card/korvel" || return
    frame 1
    start run1
    press $HOME
    release $HOME
    press $L
    release $L
    press $X
    press $R
    release $R
    release $X
    usleep 2000000
    press $R
    press $L
    expect_png screenshot1.png 1
    # Holding the pair repeats only the last button pressed, as a kernel's
    # autorepeat does: no new capture until both repeat anew.
    frame 2
    pad repeat $L
    usleep 2000000
    pad repeat $R
    pad repeat $L
    expect_png screenshot2.png 2
    release $L
    release $R
    frame 3
    press $R
    press $L
    pad burst 300
    release $L
    release $R
    expect_png screenshot3.png 3
    frame 4
    press $R
    press $L
    expect_png screenshot4.png 4
    release $L
    release $R
    stop run1 USR1

    # Run 2: numbering goes on from the counter file; SIGTERM.
    frame 5
    start run2
    press $R
    press $L
    expect_png screenshot5.png 5
    release $L
    release $R
    stop run2 TERM

    # Run 3, date-time names, from a folder with its own key file.
    cd "$card/korvel-dt" || return
    frame 6
    start run3
    press $R
    press $L
    stamped() { ls "$shots" 2>/dev/null | grep '^20' | head -n1; }
    stamped_or_gone() { [ -n "$(stamped)" ] || [ -z "$pid" ] || gone "$pid"; }
    wait_for 600 stamped_or_gone
    name=$(stamped)
    if [ -n "$name" ]; then
        echo "$name 6" >>"$out/expect"
        if ! wait_for 600 png_or_gone "$shots/$name" || ! png_done "$shots/$name"; then
            fact png_timeout "$name"
        fi
        log "$name written"
    else
        log "no date-time screenshot"
        fact png_timeout date-time
    fi
    release $L
    release $R
    stop run3 TERM
    cp "$card/photo/screenshots/lastscreenshot$depth" "$out/counter" 2>/dev/null

    # Run 4: the card is full. The capture fails, is logged, and ends the
    # daemon.
    cd "$card/korvel" || return
    dd if=/dev/zero of="$card/fill" bs=65536 2>/dev/null
    frame 7
    start run4
    capture_ends run4
    rm -f "$card/fill"

    # inputmon on the same device: presses, a repeat, releases.
    cd "$card/korvel" || return
    $launch ./inputmon /dev/input/event1 >"$out/inputmon.txt" 2>&1 &
    monitor=$!
    wait_for 50 sh -c "ls -l /proc/$monitor/fd 2>/dev/null | grep -q /dev/input/event1" ||
        fact inputmon_open no
    press $A
    pad repeat $A
    release $A
    press $HOME
    release $HOME
    usleep 1000000
    kill -TERM "$monitor"
    wait "$monitor"
    fact inputmon_status $?

    if [ "$mode" = old ]; then
        korvel-guest oldkernel /bin/korvel-guest probe >"$out/probe.txt" 2>&1
        fact probe_status $?
    fi

    pad_stop

    mv "$card/photo" "$out/photo"
    sync
}

# The screen as the daemon finds it, from the card folder the archive makes
# (/mnt/sd/korvel-card: korvel.sh, both daemons, the L+R key file):
# the build that does not fit the screen's depth, korvel.sh choosing the one
# that does and refusing to start it twice, and a game that double-buffers by
# panning, whose visible page is the second. Results in results/screen.
run_screen() {
    out=$card/vm/results/screen
    mkdir -p "$out"
    log "screen"
    other=16
    [ "$depth" = 16 ] && other=24
    launch=
    rm -rf "$card/photo"
    mkdir -p "$card/photo/screenshots"
    rm -f /tmp/Korvel.daemon
    pad_start
    cd "$card/korvel-card" || return

    # korveld<other> starts, but its first capture fails with the notice.
    daemon=korveld$other
    start wrong
    capture_ends wrong
    fact wrong_files "$(ls "$card/photo/screenshots$other" 2>/dev/null | tr '\n' ' ')"
    daemon=korveld$depth

    # korvel.sh with no argument: the build of the screen's depth.
    ./korvel.sh >"$out/first.out" 2>"$out/first.err"
    fact first_status $?
    pid=
    wait_for 30 test -n "$(pid_of "$daemon")" && pid=$(pid_of "$daemon")
    fact first_pid "${pid:-none}"
    fact first_other "$(pid_of korveld$other)"

    # Two pages, the second on screen: the screenshot is the second.
    korvel-guest page "$depth" 8 0 2>>"$out/frame.err" || fact frame_failed 8
    korvel-guest page "$depth" 9 1 2>>"$out/frame.err" || fact frame_failed 9
    korvel-guest pan 1 2>>"$out/frame.err"
    fact pan_status $?
    press $R
    press $L
    expect_png screenshot1.png 9
    release $L
    release $R

    # A second start is refused while the first runs.
    ./korvel.sh >"$out/second.out" 2>"$out/second.err"
    fact second_status $?
    usleep 500000
    fact daemons "$(pidof "$daemon" | wc -w)"
    stop first USR1

    korvel-guest pan 0 2>>"$out/frame.err"
    pad_stop
    mv "$card/photo" "$out/photo"
    sync
}

# A hard link of root's link, made by the account nobody on a kernel without
# the protected-hardlinks rule (as the handheld's 2.6 has none): a card with
# links (a tmpfs at /mnt/sd/photo, sticky and root's as /tmp is) holds root's
# link lib/libgame.so to ../../../../tmp/outside; nobody links it into place
# as the output directory. Its link count is 2, so the daemon refuses it and
# nothing lands in /tmp/outside. Results in results/links.
run_links() {
    out=$card/vm/results/links
    mkdir -p "$out"
    log "links"
    launch=
    rm -rf "$card/photo" /tmp/outside
    rm -f /tmp/Korvel.daemon
    mkdir -p "$card/photo" /tmp/outside
    mount -t tmpfs -o mode=1777 links "$card/photo" || fact links_mount failed
    mkdir -p "$card/photo/lib" "$card/photo/screenshots"
    ln -s ../../../../tmp/outside "$card/photo/lib/libgame.so"
    echo 0 >/proc/sys/fs/protected_hardlinks
    fact protected_hardlinks "$(cat /proc/sys/fs/protected_hardlinks)"
    # An account for su only, removed again; without a root entry the daemon
    # looks up no account and logs as in the runs before.
    passwd_made=
    if [ ! -e /etc/passwd ]; then
        mkdir -p /etc
        echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >/etc/passwd
        passwd_made=yes
    fi
    su -s /bin/sh nobody -c "ln $card/photo/lib/libgame.so $shots" 2>"$out/ln.err"
    fact ln_status $?
    [ -n "$passwd_made" ] && rm -f /etc/passwd
    fact link_owner "$(stat -c %u "$shots" 2>/dev/null)"
    fact link_count "$(stat -c %h "$shots" 2>/dev/null)"
    pad_start
    cd "$card/korvel" || return
    frame 1
    start links
    capture_ends links
    pad_stop
    fact outside "$(ls -A /tmp/outside | tr '\n' ' ')"
    umount "$card/photo"
    rm -rf "$card/photo"
    sync
}

# A power cut during a capture, over two boots of a card of its own
# (/mnt/sd/vm/part names the boot). The first boot takes screenshot1.png,
# then presses for the next and, as soon as the capture's file holds bytes,
# stops the daemon where it is, syncs what the card has been given so far and
# says "power cut" on the console: the host then kills the emulator. The
# second boot starts the daemon on the card as the cut left it and takes the
# next screenshot. Results in results/cut and results/after_cut; the card's
# photo folder stays where it is, for the host to check it as the cut left it.
# Runs in the last of the modes (old-kernel for armel, as on the handheld).
cut_mode() {
    for last_mode in $modes; do :; done
    launch=
    [ "$last_mode" = old ] && launch="korvel-guest oldkernel"
}

# writing: true, with the file in $writing, once the second capture's file
# (the temporary or, were it written in place, the screenshot) holds bytes.
writing() {
    for file in "$shots"/.screenshot2.png.* "$shots/screenshot2.png"; do
        if [ -s "$file" ]; then
            writing=$file
            return 0
        fi
    done
    return 1
}

run_cut() {
    out=$card/vm/results/cut
    mkdir -p "$out"
    cut_mode
    log "cut ($last_mode)"
    rm -rf "$card/photo"
    mkdir -p "$card/photo/screenshots"
    rm -f /tmp/Korvel.daemon
    pad_start
    cd "$card/korvel" || return
    frame 1
    start cut
    press $R
    press $L
    expect_png screenshot1.png 1
    release $L
    release $R
    frame 2
    press $R
    press $L
    # No sleep in this loop: a capture takes a fraction of a second here.
    tries=0
    writing=
    while ! writing && [ "$tries" -lt 200000 ]; do
        tries=$((tries + 1))
    done
    [ -n "$pid" ] && kill -STOP "$pid"
    fact cut_file "${writing:-none}"
    fact cut_entries "$(ls -A "$shots" | tr '\n' ' ')"
    sync
    log "power cut"
    # The host kills the machine now; should it not, the scenario ends
    # without a result for the second boot, which fails the check.
    sleep 120
}

run_after_cut() {
    out=$card/vm/results/after_cut
    mkdir -p "$out"
    cut_mode
    log "after the cut ($last_mode)"
    rm -f /tmp/Korvel.daemon
    pad_start
    cd "$card/korvel" || return
    frame 3
    start next
    fact start_entries "$(ls -A "$shots" | tr '\n' ' ')"
    press $R
    press $L
    expect_png screenshot2.png 3
    release $L
    release $R
    stop next USR1
    pad_stop
    cp "$card/photo/screenshots/lastscreenshot$depth" "$out/counter" 2>/dev/null
    sync
}

mkdir -p "$card/vm/results"
read -r modes </mnt/sd/vm/modes
part=all
[ -f /mnt/sd/vm/part ] && read -r part </mnt/sd/vm/part
case $part in
cut) run_cut ;;
after_cut) run_after_cut ;;
*)
    for mode in $modes; do
        run_mode "$mode"
    done
    run_screen
    run_links
    ;;
esac
log "done"
