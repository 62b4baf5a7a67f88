# Checks of the library's interface as callers meet it.
#
# The public headers as their callers use them:
#  - each C header alone in its own C99 unit (it must include what it needs),
#    with -pedantic-errors, all of them linked into headers_c99_test, which
#    also checks the record layouts and resolves every exported name;
#  - qxsso.hpp (and through it every C header) as C++17.
set(qxsso_header_units)
foreach(header IN ITEMS codes.h des.h des3.h sha1.h main.h qxsso.h)
  string(MAKE_C_IDENTIFIER ${header} id)
  set(unit ${PROJECT_BINARY_DIR}/header-checks/alone_${id}.c)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/header-alone.c.in ${unit} @ONLY)
  list(APPEND qxsso_header_units ${unit})
endforeach()

add_executable(headers_c99_test ${PROJECT_SOURCE_DIR}/tests/headers_c99_test.c ${qxsso_header_units})
set_target_properties(headers_c99_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(headers_c99_test PRIVATE -pedantic-errors)
target_link_libraries(headers_c99_test PRIVATE qxsso)
add_test(NAME headers_c99 COMMAND headers_c99_test)
set_tests_properties(headers_c99 PROPERTIES LABELS unit)

configure_file(${CMAKE_CURRENT_LIST_DIR}/header-cxx17.cpp.in
  ${PROJECT_BINARY_DIR}/header-checks/cxx17.cpp COPYONLY)
add_library(headers_cxx17_check OBJECT ${PROJECT_BINARY_DIR}/header-checks/cxx17.cpp)
set_target_properties(headers_cxx17_check PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
target_link_libraries(headers_cxx17_check PRIVATE qxsso)

# The dynamic interface of the built library against encrypt/exports.txt,
# its symbol version, SONAME and NEEDED entries.
find_program(QXSSO_BASH bash)
find_program(QXSSO_NM nm)
find_program(QXSSO_READELF readelf)
mark_as_advanced(QXSSO_BASH QXSSO_NM QXSSO_READELF)
if(QXSSO_BASH AND QXSSO_NM AND QXSSO_READELF)
  add_test(NAME exports
    COMMAND ${QXSSO_BASH} ${PROJECT_SOURCE_DIR}/.ci/check-exports.sh $<TARGET_FILE:qxsso>
            ${PROJECT_SOURCE_DIR}/encrypt/exports.txt)
  set_tests_properties(exports PROPERTIES LABELS unit)
endif()
