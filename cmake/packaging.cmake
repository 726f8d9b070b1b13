# Install rules: the program, its manual page and the example.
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
