# Manual pages, written in scdoc: built and installed under share/man when the
# scdoc program is found, left out (with a note) when it is not.
find_program(QXSSO_SCDOC scdoc)
if(NOT QXSSO_SCDOC)
  message(STATUS "scdoc not found: manual pages are not built")
endif()

# qxsso_add_man_page(SOURCE.scd SECTION [NAMES name...]): SOURCE.scd ->
# NAME.SECTION, and for each further name a page that sources it (".so"), so
# that "man 3 qxsso_cookie_get" finds the family's page.
function(qxsso_add_man_page source section)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "NAMES")
  if(NOT QXSSO_SCDOC)
    return()
  endif()
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(source_path ${source} ABSOLUTE)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${QXSSO_SCDOC} < ${source_path} > ${page}
    DEPENDS ${source_path}
    COMMENT "Writing the manual page ${name}(${section})"
    VERBATIM)
  add_custom_target(man_${name}_${section} ALL DEPENDS ${page})
  set(links "")
  foreach(alias IN LISTS arg_NAMES)
    set(link ${PROJECT_BINARY_DIR}/man/links/${alias}.${section})
    file(CONFIGURE OUTPUT ${link} CONTENT ".so man${section}/${name}.${section}\n")
    list(APPEND links ${link})
  endforeach()
  if(QXSSO_INSTALL)
    install(FILES ${page} ${links} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT development)
  endif()
endfunction()
