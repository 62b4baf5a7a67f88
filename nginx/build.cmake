# Builds the module with nginx's own build, in a copy of nginx-dev's tree:
#   . conf_flags; ./configure "${NGX_CONF_FLAGS[@]}" --add-dynamic-module=...
#   make -f <build>/Makefile modules
# configure runs again only when its arguments or the module's config change.
foreach(var NGINX_SOURCES MODULE_DIR WORK_DIR OUTPUT MAKE C_COMPILER LIBRARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build.cmake: ${var} not set")
  endif()
endforeach()

# conf_flags is a shell array assignment: NGX_CONF_FLAGS=( --a --b=c ... ).
file(READ ${NGINX_SOURCES}/conf_flags conf_flags)
if(NOT conf_flags MATCHES "NGX_CONF_FLAGS=\\(([^)]*)\\)")
  message(FATAL_ERROR "${NGINX_SOURCES}/conf_flags: no NGX_CONF_FLAGS=( ... )")
endif()
separate_arguments(flags UNIX_COMMAND "${CMAKE_MATCH_1}")

set(tree ${WORK_DIR}/nginx)
set(objs ${WORK_DIR}/objs)
string(REPLACE ";" " " include_dirs "${INCLUDE_DIRS}")
set(args ${flags} --with-cc=${C_COMPILER} --add-dynamic-module=${MODULE_DIR} --builddir=${objs})
if(CC_OPT)
  list(APPEND args "--with-cc-opt=${CC_OPT}")
endif()
if(LD_OPT)
  list(APPEND args "--with-ld-opt=${LD_OPT}")
endif()
file(SHA1 ${MODULE_DIR}/config config_sha1)
set(stamp_text "${args}|${include_dirs}|${LIBRARY}|${config_sha1}")
set(stamp ${WORK_DIR}/configured)
if(EXISTS ${stamp})
  file(READ ${stamp} old_stamp)
else()
  set(old_stamp "")
endif()

set(ENV{QXSSO_INCLUDE_DIRS} "${include_dirs}")
set(ENV{QXSSO_LIBRARY} "${LIBRARY}")
set(ENV{QXSSO_LINK_FLAGS} "")
if(NOT old_stamp STREQUAL stamp_text OR NOT EXISTS ${objs}/Makefile)
  file(REMOVE_RECURSE ${tree} ${objs})
  file(MAKE_DIRECTORY ${tree})
  file(COPY ${NGINX_SOURCES}/auto ${NGINX_SOURCES}/src ${NGINX_SOURCES}/configure DESTINATION ${tree})
  execute_process(COMMAND sh ./configure ${args} WORKING_DIRECTORY ${tree}
                  OUTPUT_FILE ${WORK_DIR}/configure.log ERROR_FILE ${WORK_DIR}/configure.log
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(READ ${WORK_DIR}/configure.log log)
    message(FATAL_ERROR "nginx's configure failed:\n${log}")
  endif()
  file(WRITE ${stamp} "${stamp_text}")
endif()

execute_process(COMMAND ${MAKE} -f ${objs}/Makefile modules WORKING_DIRECTORY ${tree}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nginx's module build failed")
endif()
file(COPY_FILE ${objs}/ngx_http_qxsso_module.so ${OUTPUT} ONLY_IF_DIFFERENT)
