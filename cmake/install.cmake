# What `cmake --install` puts where, and the Debian package that `cpack -G DEB`
# makes of the same files. Everything installed is listed here and nowhere
# else, so the package and a plain install can never differ.
#
#   bin/quorvane                          the repair tool
#   bin/quorvane-mkbbs                    the board generator (target mkbbs)
#   share/man/man1/quorvane.1.gz          their manual pages, compressed
#   share/man/man1/quorvane-mkbbs.1.gz
#   share/doc/quorvane/README             a short README for the installed programs
#   share/doc/quorvane/copyright          the license, in Debian's machine-readable form
#   share/doc/quorvane/changelog.gz       packaging/changelog, compressed
#
# The compressed files and the copyright file are made in the build tree
# (packaging/ there) by the target quorvane_docs, part of every build.

include(GNUInstallDirs)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The generator keeps its short name in the build tree (scripts and the tests
# run build/tools/mkbbs/mkbbs); installed beside quorvane in a shared bin/ it
# needs the project's prefix.
install(PROGRAMS $<TARGET_FILE:mkbbs>
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME quorvane-mkbbs)
# A stripping install (cmake --install --strip, and the package) strips both
# programs as Debian's packaging does: the symbols, and the .comment and .note
# sections that name the compiler. install(PROGRAMS) copies its file as it is,
# and a plain strip leaves those sections.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program quorvane quorvane-mkbbs)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          RESULT_VARIABLE strip_status)
        if(NOT strip_status EQUAL 0)
          message(FATAL_ERROR \"cannot strip \${program}\")
        endif()
      endforeach()
    endif()")
endif()

# The maintainer, named in the package and its changelog. The project has no
# mail domain of its own, so the address is under .invalid, which is never
# delivered: a mail to it cannot reach whoever owns a real domain of that name.
set(QUORVANE_MAINTAINER "Quorvane developers <developers@quorvane.invalid>")

# The changelog's latest entry is this version, signed by the maintainer: a
# release that forgets the changelog does not configure.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^quorvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${changelog_top}', "
                      "not an entry for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_signed REGEX "^ -- " LIMIT_COUNT 1)
string(FIND "${changelog_signed}" " -- ${QUORVANE_MAINTAINER}  " signed_at)
if(NOT signed_at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog's latest entry is signed '${changelog_signed}', "
                      "not by ${QUORVANE_MAINTAINER}")
endif()

# The copyright file: LICENSE's holder as the Copyright field and its
# permission text as the Expat (MIT) license paragraph, each line indented
# and empty lines as " .".
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" license_holder "${license_text}")
set(license_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]*\n\n" "" license_body "${license_text}")
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REGEX REPLACE "\n" "\n " license_body "${license_body}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${packaging_dir}/copyright @ONLY)

# Manual pages and the changelog go in compressed with gzip -9n: no name or
# time stamp in the header, so the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_docs)
foreach(source man/quorvane.1 man/quorvane-mkbbs.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${packaging_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${packaging_dir}/${name}
                     COMMAND ${GZIP_PROGRAM} -9nf ${packaging_dir}/${name}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source}
                     COMMENT "Compressing ${source}"
                     VERBATIM)
  list(APPEND compressed_docs ${output})
endforeach()
add_custom_target(quorvane_docs ALL DEPENDS ${compressed_docs})

install(FILES ${packaging_dir}/quorvane.1.gz ${packaging_dir}/quorvane-mkbbs.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README ${packaging_dir}/copyright ${packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: quorvane_1.0.0_<arch>.deb, installing below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "check and repair the user supplement records of a DOS BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvane checks every user's supplement record of a multi-user DOS
bulletin-board system (MWORK/USERS.SUP: one entry per message conference
and one flag word per file area) against fixed rules, resets what is out of
range, clears the transient counters and reports each user as in order or
corrupted. Without an argument it writes all repaired records to a new file,
MWORK/USERS.NEW, and leaves USERS.SUP alone; with a user number it repairs
that user's record in place.
.
It works beside running nodes of the board: data files are opened with
retries while access is denied and every record transfer holds a region
lock on exactly its bytes. In a terminal it shows the report full screen;
without one it writes the plain report to standard output.
.
The package also holds quorvane-mkbbs, which writes sample boards for
trying the tool before it touches a real one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Depends comes from the libraries the binaries actually link (dpkg-shlibdeps),
# and the one quorvane loads when it takes a terminal, which it does not link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6")

# A source package is not made with cpack: the git tree is the source.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
