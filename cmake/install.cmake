# What `cmake --install` puts where, and the Debian package that `cpack -G DEB`
# makes of the same files. Everything installed is listed here and nowhere
# else, so the package and a plain install can never differ.
#
#   bin/quorvane                          the repair tool
#   bin/quorvane-mkbbs                    the board generator (target mkbbs)
#   share/man/man1/quorvane.1             its manual page
#   share/man/man1/quorvane-mkbbs.1
#   share/doc/quorvane/README.md

include(GNUInstallDirs)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The generator keeps its short name in the build tree (scripts and the tests
# run build/tools/mkbbs/mkbbs); installed beside quorvane in a shared bin/ it
# needs the project's prefix.
install(PROGRAMS $<TARGET_FILE:mkbbs>
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME quorvane-mkbbs)
# install(PROGRAMS) copies the file as it is; strip it like the targets when
# the install strips (cmake --install --strip, and the package).
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvane-mkbbs\"
        RESULT_VARIABLE strip_status)
      if(NOT strip_status EQUAL 0)
        message(FATAL_ERROR \"cannot strip quorvane-mkbbs\")
      endif()
    endif()")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/man/quorvane.1 ${PROJECT_SOURCE_DIR}/man/quorvane-mkbbs.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: quorvane_1.0.0_<arch>.deb, installing below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <developers@quorvane.example>")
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
# Depends comes from the libraries the binaries actually link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A source package is not made with cpack: the git tree is the source.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
