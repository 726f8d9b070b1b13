# Install rules and packages: a .deb for Linux and, when a Windows build of
# quorvel.exe is at hand, a .zip for Windows users. The version comes from
# project() alone.
include(GNUInstallDirs)

set(QUORVEL_PACKAGE_MAINTAINER
    "Quorvel developers <quorvel-devel@example.org>"
    CACHE STRING "The maintainer named in the packages and the manual page")

# The manual page names the version and where to report bugs, so it is made
# from man/quorvel.1, at the top of the build tree where
# `man -l build/quorvel.1` finds it.
set(QUORVEL_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/quorvel.1)
configure_file(man/quorvel.1 ${QUORVEL_MAN_PAGE} @ONLY)

# Components: linux goes into the .deb and a plain `cmake --install`, source
# only into the latter; deb only into the .deb, which wants the page compressed
# and its licence as a Debian copyright file; windows only into the .zip.
install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT linux)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT linux)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT linux)
install(FILES ${QUORVEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT source)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT source)
# The packages' licence files are made from LICENSE when configuring.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

set(QUORVEL_WINDOWS_EXE "" CACHE FILEPATH
    "A quorvel.exe from the Windows build; when set, cpack also makes a .zip")

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tells in which log line each name was last seen with a marker text")
set(CPACK_PACKAGE_DESCRIPTION
    "For a list of names, Quorvel reads a set of log files and reports, for
each name, the date and time of the last log line that holds it together
with a marker text. It was an MS-DOS utility.")
set(CPACK_STRIP_FILES ON)
# A Windows build makes no .deb; its .zip comes from QUORVEL_WINDOWS_EXE too.
set(CPACK_GENERATOR "")
if(NOT WIN32)
  list(APPEND CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

if(NOT WIN32)
  # Debian wants the manual page and the changelog as `gzip -9n` makes them
  # (-n: no name or time inside, so that the package builds the same twice).
  find_program(QUORVEL_GZIP gzip REQUIRED)
  set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/deb)
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
  set(QUORVEL_COPYRIGHT "${CMAKE_MATCH_1}")
  # The licence's text after its copyright line, indented as a Debian
  # copyright file holds it, with " ." for an empty line.
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" body
         "${licence}")
  string(STRIP "${body}" body)
  string(REPLACE "\n" "\n " body " ${body}")
  string(REPLACE "\n \n" "\n .\n" QUORVEL_LICENSE_BODY "${body}")
  configure_file(cmake/debian/copyright.in ${deb_dir}/copyright @ONLY)
  configure_file(cmake/debian/changelog.in ${deb_dir}/changelog @ONLY)
  foreach(file ${QUORVEL_MAN_PAGE} ${deb_dir}/changelog)
    get_filename_component(name ${file} NAME)
    execute_process(COMMAND ${QUORVEL_GZIP} -9n INPUT_FILE ${file}
                    OUTPUT_FILE ${deb_dir}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${deb_dir}/quorvel.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb
          EXCLUDE_FROM_ALL)
  install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
endif()

if(QUORVEL_WINDOWS_EXE)
  if(NOT EXISTS "${QUORVEL_WINDOWS_EXE}")
    message(FATAL_ERROR
            "QUORVEL_WINDOWS_EXE: no such file: ${QUORVEL_WINDOWS_EXE}")
  endif()
  find_program(QUORVEL_GROFF groff REQUIRED)
  # Windows has no man: the manual goes as plain text with CR LF line ends.
  set(manual_text ${CMAKE_CURRENT_BINARY_DIR}/quorvel.txt)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${QUORVEL_GROFF}
            -DPAGE=${QUORVEL_MAN_PAGE} -DOUT=${manual_text}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manual_text.cmake
    DEPENDS ${QUORVEL_MAN_PAGE} cmake/manual_text.cmake
    COMMENT "Rendering the manual as text")
  add_custom_target(quorvel_manual_text ALL DEPENDS ${manual_text})

  install(PROGRAMS "${QUORVEL_WINDOWS_EXE}" DESTINATION . RENAME quorvel.exe
          COMPONENT windows EXCLUDE_FROM_ALL)
  # Notepad before Windows 10 shows a text without CR as one long line.
  file(READ LICENSE licence)
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt "${licence}")
  install(FILES ${manual_text} ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(DIRECTORY examples/ DESTINATION examples COMPONENT windows
          EXCLUDE_FROM_ALL)
  list(APPEND CPACK_GENERATOR ZIP)
endif()

# Each package takes only its own components: the .deb the Linux files and
# its own, the .zip the Windows ones.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_per_generator.cmake)
if(CPACK_GENERATOR)
  include(CPack)
endif()
