# quorvane_require_listed on a scratch folder: a folder whose every source is
# listed passes; a source on no list, or a listed file that is missing, stops
# with a message naming it.
if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
  set(base $ENV{TMPDIR})
else()
  set(base /tmp)
endif()
string(RANDOM LENGTH 8 suffix)
set(root ${base}/quorvane-listed-${suffix})
file(MAKE_DIRECTORY ${root}/seam/host)
file(WRITE ${root}/seam/common.cpp "")
file(WRITE ${root}/seam/host/backend.cpp "")
file(WRITE ${root}/seam/interface.h "")

# One case: the listed files (relative to root/seam), whether the check must
# pass, and what its message must say when it does not.
function(check_case name listed expect_pass expect_message)
  set(absolute "")
  foreach(source IN LISTS listed)
    list(APPEND absolute ${root}/seam/${source})
  endforeach()
  file(WRITE ${root}/case.cmake
       "cmake_minimum_required(VERSION 3.25)\ninclude(${HELPER})\nquorvane_require_listed(${root}/seam ${root} ${absolute})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${root}/case.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " err "${err}")
  string(REGEX REPLACE " +" " " err "${err}")
  if(expect_pass AND NOT status EQUAL 0)
    list(APPEND failures "${name}: refused: ${err}")
  elseif(NOT expect_pass AND status EQUAL 0)
    list(APPEND failures "${name}: passed")
  elseif(NOT expect_pass AND NOT err MATCHES "${expect_message}")
    list(APPEND failures "${name}: message \"${err}\" lacks \"${expect_message}\"")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

set(failures "")
check_case("every source listed" "common.cpp;host/backend.cpp" TRUE "")
check_case("a backend on no list" "common.cpp" FALSE
           "seam/host/backend.cpp is in no host's source list")
check_case("a listed file missing" "common.cpp;host/backend.cpp;host/gone.cpp" FALSE
           "seam/host/gone.cpp is listed in platform/CMakeLists.txt but does not exist")
file(REMOVE_RECURSE ${root})
if(failures)
  string(REPLACE ";" "\n  " shown "${failures}")
  message(FATAL_ERROR "quorvane_require_listed:\n  ${shown}")
endif()
