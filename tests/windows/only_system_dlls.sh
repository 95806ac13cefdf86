#!/bin/sh
# Each program given imports no DLL beyond Windows' own: the C++ and GCC
# run-times and winpthread are linked in, so a copy of the .exe alone runs.
#   only_system_dlls.sh OBJDUMP PROGRAM...
objdump=$1
shift
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$dlls" ] || { echo "$program: no imports read"; status=1; }
  for dll in $dlls; do
    case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | api-ms-win-*) ;;
      *) echo "$program needs $dll"; status=1 ;;
    esac
  done
done
exit $status
