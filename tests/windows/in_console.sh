#!/bin/sh
# Runs a Windows test program under Wine with a console: inside a
# pseudo-terminal (script(1)), which Wine makes the program's console, 80x25.
# The program's standard output and error go to a file, shown afterwards,
# so that its report stays out of the screen buffers it looks at.
#   in_console.sh WINE PROGRAM [ARGUMENT]
QV_WINE=$1 QV_PROGRAM=$2 QV_ARGUMENT=${3:-}
QV_LOG=$(mktemp "${TMPDIR:-/tmp}/quorvane-console.XXXXXX") || exit 1
export QV_WINE QV_PROGRAM QV_ARGUMENT QV_LOG
SHELL=/bin/sh TERM=${TERM:-xterm} script -qec \
  'stty rows 25 cols 80 2>/dev/null; "$QV_WINE" "$QV_PROGRAM" $QV_ARGUMENT >"$QV_LOG" 2>&1' /dev/null >/dev/null </dev/null
status=$?
cat "$QV_LOG"
rm -f "$QV_LOG"
exit $status
