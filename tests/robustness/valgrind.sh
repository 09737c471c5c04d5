#!/bin/sh
# The end-to-end driver's emulator slot: runs the daemon under valgrind,
# whose first memory error (or definite leak) turns the exit status into
# 1, which every case checks. The fork is followed without further options.
# valgrind needs a writable TMPDIR: /tmp, or the sandbox's /dev in the case
# that makes /tmp read-only (launched as root).
TMPDIR=/tmp
if [ ! -w /tmp ]; then
    TMPDIR=/dev
fi
export TMPDIR
exec valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --vgdb=no "$@"
