# quorvane_require_listed(DIRECTORY BASE LISTED...): stops with an error
# naming the file (relative to BASE) when a .cpp under DIRECTORY is not one
# of LISTED (absolute paths), or when a LISTED file does not exist. The glob
# only compares: what a target builds is always the lists themselves.
function(quorvane_require_listed directory base)
  set(listed ${ARGN})
  file(GLOB_RECURSE present ${directory}/*.cpp)
  foreach(source IN LISTS present)
    if(NOT source IN_LIST listed)
      file(RELATIVE_PATH name ${base} ${source})
      message(FATAL_ERROR "${name} is in no host's source list: add it to the common, "
                          "POSIX or Windows list of its seam in platform/CMakeLists.txt")
    endif()
  endforeach()
  foreach(source IN LISTS listed)
    if(NOT EXISTS ${source})
      file(RELATIVE_PATH name ${base} ${source})
      message(FATAL_ERROR "${name} is listed in platform/CMakeLists.txt but does not exist")
    endif()
  endforeach()
endfunction()
