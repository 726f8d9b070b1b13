# Install rules and packages: a .deb for Linux and, when a Windows build of
# quorvel.exe is at hand, a .zip for Windows users. The version comes from
# project() alone.
include(GNUInstallDirs)

# The manual page names the version, so it is made from man/quorvel.1.
set(QUORVEL_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/quorvel.1)
configure_file(man/quorvel.1 ${QUORVEL_MAN_PAGE} @ONLY)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT linux)
install(FILES ${QUORVEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT linux)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT linux)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT linux)

set(QUORVEL_PACKAGE_MAINTAINER
    "Quorvel developers <quorvel-devel@example.org>"
    CACHE STRING "The maintainer named in the packages")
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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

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
  install(FILES ${manual_text} DESTINATION . COMPONENT windows
          EXCLUDE_FROM_ALL)
  install(DIRECTORY examples/ DESTINATION examples COMPONENT windows
          EXCLUDE_FROM_ALL)
  list(APPEND CPACK_GENERATOR ZIP)
endif()

# Each package takes only its own component: the .deb the Linux files, the
# .zip the Windows ones.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_per_generator.cmake)
if(CPACK_GENERATOR)
  include(CPack)
endif()
