# Optimised builds (Release, RelWithDebInfo, MinSizeRel) are hardened the way
# Debian builds its packages (dpkg-buildflags with hardening=+all):
#   -D_FORTIFY_SOURCE=2          checked string and memory functions (needs -O)
#   -fstack-protector-strong     canaries in functions with arrays or addresses taken
#   -fstack-clash-protection     stack probes, where the compiler has them
#   -fcf-protection              control-flow protection, where the target has it
#   PIE, -z relro, -z now        position-independent programs and a read-only
#                                GOT, every symbol bound at start (bind-now)
# Debug builds stay plain (fortify needs the optimiser), and the sanitizer and
# fuzz builds bring their own instrumentation. These are ELF linker options
# for the Linux programs the Debian package ships; other targets have their own.
if(QUORVANE_SANITIZE OR QUORVANE_FUZZ OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(quorvane_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
set(quorvane_hardening -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "quorvane_has${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    list(APPEND quorvane_hardening ${flag})
  endif()
endforeach()
add_compile_options("$<${quorvane_optimised}:${quorvane_hardening}>")
add_link_options("$<${quorvane_optimised}:LINKER:-z,relro,-z,now>")
