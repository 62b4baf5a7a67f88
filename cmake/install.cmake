# Install rules: both libraries, the public headers under include/qxsso/, a
# CMake package (find_package(qxsso CONFIG) -> qxsso::qxsso, qxsso::qxsso_static)
# and a pkg-config file.  The generated header with the built-in cookie key is
# private to the build and never installed.
include(CMakePackageConfigHelpers)

set(QXSSO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxsso
    CACHE STRING "Where the CMake package files go, relative to the prefix")
mark_as_advanced(QXSSO_INSTALL_CMAKEDIR)

install(TARGETS qxsso qxsso_static
  EXPORT qxsso-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${QXSSO_PUBLIC_HEADER_PATHS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxsso COMPONENT development)

install(EXPORT qxsso-targets
  NAMESPACE qxsso::
  FILE qxsso-targets.cmake
  DESTINATION ${QXSSO_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qxsso-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/qxsso-config.cmake
  INSTALL_DESTINATION ${QXSSO_INSTALL_CMAKEDIR})
# Same major version, same pointer size: a 32-bit build is not offered to a
# 64-bit consumer.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/qxsso-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/qxsso-config.cmake
  ${PROJECT_BINARY_DIR}/package/qxsso-config-version.cmake
  DESTINATION ${QXSSO_INSTALL_CMAKEDIR}
  COMPONENT development)

# qxsso.pc is written at install time, so that "cmake --install --prefix P"
# names P and not the prefix the tree was configured with.
install(CODE "
  set(QXSSO_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/qxsso.pc.in\")
  set(QXSSO_PC_OUTPUT \"${PROJECT_BINARY_DIR}/package/qxsso.pc\")
  set(QXSSO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QXSSO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QXSSO_PC_VERSION \"${PROJECT_VERSION}\")
  set(QXSSO_PC_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
" COMPONENT development)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write-pc.cmake COMPONENT development)

# "cmake --build BUILD --target uninstall" removes what the last install wrote.
if(NOT TARGET uninstall)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in
    ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/uninstall.cmake
    COMMENT "Removing the installed files")
endif()
