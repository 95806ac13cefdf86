#!/bin/sh
# Each program's PE header names the Windows version its imports need:
# subsystem and OS version 6.0 (Vista: GetTickCount64 and
# SetFileInformationByHandle are imported), and no import from the
# functions that came after Vista which the run-times may pull in.
#   pe_version.sh OBJDUMP PROGRAM...
objdump=$1
shift
status=0
for program in "$@"; do
  header=$("$objdump" -p "$program")
  for field in MajorSubsystemVersion:6 MinorSubsystemVersion:0 MajorOSystemVersion:6 MinorOSystemVersion:0; do
    name=${field%:*} want=${field#*:}
    got=$(echo "$header" | sed -n "s/^$name[[:space:]]*//p")
    [ "$got" = "$want" ] || { echo "$program: $name is '$got', not $want"; status=1; }
  done
  for newer in GetSystemTimePreciseAsFileTime CreateFile2 WaitOnAddress WakeByAddressSingle WakeByAddressAll \
               GetCurrentThreadStackLimits SetThreadDescription GetThreadDescription PrefetchVirtualMemory \
               InitializeSynchronizationBarrier SetDefaultDllDirectories; do
    if echo "$header" | grep -qw "$newer"; then
      echo "$program imports $newer, newer than Vista: raise the version in cmake/windows.cmake"
      status=1
    fi
  done
done
exit $status
