# What differs in a Windows build (cmake/mingw-w64-x86_64.cmake), included by
# the top-level CMakeLists. The platform backends are chosen in platform/.

# Windows 10's API (long paths, console virtual-terminal flags need not be
# used; the console is driven through its cell API).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# The oldest Windows the programs run on is the one whose functions they
# import (GetTickCount64, SetFileInformationByHandle: Vista, 6.0): the PE
# header says so, where the linker's default, 5.2, lets an older Windows
# start them and fail on the first missing import.
add_link_options(-Wl,--major-subsystem-version,6,--minor-subsystem-version,0
                 -Wl,--major-os-version,6,--minor-os-version,0)

# The benchmarks drive the Linux binary in forked children; the Debian
# package is Linux's.
set(QUORVANE_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)

# Tests run under Wine from Linux: a private prefix under the build tree, no
# debug chatter, no display needed. The prefix is made by the first program
# that runs (scripts/test starts it once before the tests).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUORVANE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(QUORVANE_WINE NAMES wine64 wine)
  if(QUORVANE_WINE)
    set(QUORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/bin/env WINEPREFIX=${QUORVANE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
        DISPLAY= ${QUORVANE_WINE})
  endif()
endif()

# Debian's googletest package ships the sources; the tests build them.
set(QUORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
