#!/bin/sh
# Starts the program under test behind the tool given in KORVEL_WRAP (strace
# with fault injection, libfiu's preload libraries, valgrind): its command
# words, one per line, so that a word may hold spaces.
set -f
IFS='
'
exec $KORVEL_WRAP "$@"
