#!/bin/sh
# Runs a Windows test program under Wine with a console: inside a
# pseudo-terminal (script(1)), which Wine makes the program's console.
# The program's standard output and error go to a file, shown afterwards,
# so that its report stays out of the screen buffers it looks at.
#   in_console.sh WINE PROGRAM [ARGUMENT]
# script's own input is a FIFO held open and silent: at the end of an input
# such as /dev/null it would type an end-of-file into the pseudo-terminal,
# which reaches the program as a key.
QV_WINE=$1 QV_PROGRAM=$2 QV_ARGUMENT=${3:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-console.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
QV_LOG=$scratch/log
export QV_WINE QV_PROGRAM QV_ARGUMENT QV_LOG
mkfifo "$scratch/input" || exit 1
exec 3<>"$scratch/input"
SHELL=/bin/sh TERM=${TERM:-xterm} script -qec \
  '"$QV_WINE" "$QV_PROGRAM" $QV_ARGUMENT >"$QV_LOG" 2>&1' /dev/null >/dev/null <&3
status=$?
exec 3<&-
cat "$QV_LOG"
exit $status
