# Read by cpack once per generator: picks the component that package holds.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL windows)
  # Unpacks into a folder of its own, named like the .zip.
  set(CPACK_PACKAGE_FILE_NAME "quorvel-${CPACK_PACKAGE_VERSION}-windows")
  set(CPACK_ARCHIVE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_COMPONENTS_ALL linux deb)
endif()
