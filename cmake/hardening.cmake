# The shipped programs and the libraries they are made of are hardened in
# optimised builds (Release, RelWithDebInfo, MinSizeRel) the way Debian builds
# its packages (dpkg-buildflags with hardening=+all):
#   -D_FORTIFY_SOURCE=2          checked string and memory functions (needs -O)
#   -fstack-protector-strong     canaries in functions with arrays or addresses taken
#   -fstack-clash-protection     stack probes, where the compiler has them
#   -fcf-protection              control-flow protection, where the target has it
#   PIE, -z relro, -z now        position-independent programs and a read-only
#                                GOT, every symbol bound at start (bind-now)
# Debug builds stay plain (fortify needs the optimiser), and the sanitizer and
# fuzz builds bring their own instrumentation. These are ELF linker options
# for the Linux programs the Debian package ships; other targets have their
# own. Tests and benchmarks are not shipped and are built without them.
#
#   quorvane_hardening_begin()   folders added from here on are hardened
#   quorvane_hardening_end()     ... up to here

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(quorvane_hardening_on OFF)
if(NOT QUORVANE_SANITIZE AND NOT QUORVANE_FUZZ AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(quorvane_hardening_on ON)
  check_pie_supported(LANGUAGES CXX)
  set(quorvane_hardening_flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "quorvane_has${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
      list(APPEND quorvane_hardening_flags ${flag})
    endif()
  endforeach()
endif()

macro(quorvane_hardening_begin)
  get_property(quorvane_plain_compile_options DIRECTORY PROPERTY COMPILE_OPTIONS)
  get_property(quorvane_plain_link_options DIRECTORY PROPERTY LINK_OPTIONS)
  if(quorvane_hardening_on)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_options("$<${optimised}:${quorvane_hardening_flags}>")
    add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
  endif()
endmacro()

macro(quorvane_hardening_end)
  set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${quorvane_plain_compile_options}")
  set_property(DIRECTORY PROPERTY LINK_OPTIONS "${quorvane_plain_link_options}")
  unset(CMAKE_POSITION_INDEPENDENT_CODE)
endmacro()
