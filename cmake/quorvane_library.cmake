# quorvane_library(NAME DEPENDENCY...): a static library of every .cpp in the
# calling folder, linked to its dependencies and the project's warnings.
function(quorvane_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main(_win32)?\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN} quorvane_warnings)
endfunction()
