# pkgconfig/qxsso-uninstalled.pc in the build tree: what pkg-config gives
# for qxsso when PKG_CONFIG_PATH names that folder, so that builds outside
# CMake (the Python binding's setuptools) compile and link against this tree.
set(QXSSO_PC_BUILD_LIBDIR "$<TARGET_FILE_DIR:qxsso>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qxsso-uninstalled.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/qxsso-uninstalled.pc.gen @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/qxsso-uninstalled.pc
  INPUT ${PROJECT_BINARY_DIR}/pkgconfig/qxsso-uninstalled.pc.gen)
set(QXSSO_PKG_CONFIG_PATH ${PROJECT_BINARY_DIR}/pkgconfig)
