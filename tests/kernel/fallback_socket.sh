#!/usr/bin/env bash
# The C library's fallback for kernels before 2.6.27, which refuse
# SOCK_CLOEXEC with EINVAL: strace makes the first socket() that qemu-user
# passes to the host kernel fail so, and the guest's own trace must show the
# refused call, the retry without the flag and the FD_CLOEXEC set by fcntl;
# the probe checks that it got a close-on-exec socket.
#
#   fallback_socket.sh WORK_DIR EMULATOR... PROBE
set -euo pipefail

work=$1
shift
rm -rf "$work"
mkdir -p "$work"

status=0
QEMU_STRACE=1 QEMU_LOG_FILENAME="$work/qemu.%d" \
    strace -qq -o "$work/host" -e trace=socket -e inject=socket:error=EINVAL:when=1 "$@" || status=$?
trace=$(cat "$work"/qemu.*)
echo "$trace" | grep -E '^[0-9]+ (socket|fcntl64)\(' || true

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
((status == 0)) || fail "the probe exited with status $status"
grep -qE '^[0-9]+ socket\(PF_UNIX,SOCK_DGRAM\|SOCK_CLOEXEC,[^)]*\) = -1 errno=22' <<<"$trace" ||
    fail "the socket with SOCK_CLOEXEC was not refused (the injection missed)"
fd=$(sed -nE 's/^[0-9]+ socket\(PF_UNIX,SOCK_DGRAM,[^)]*\) = ([0-9]+)$/\1/p' <<<"$trace" | head -1)
[[ -n $fd ]] || fail "no retry of the socket without SOCK_CLOEXEC"
grep -qE "^[0-9]+ fcntl64\($fd,F_SETFD,1\) = 0" <<<"$trace" || fail "FD_CLOEXEC not set on descriptor $fd"
echo "PASS: refused SOCK_CLOEXEC, retried without it, close-on-exec by fcntl on descriptor $fd"
