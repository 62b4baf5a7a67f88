# Parts that a configuration leaves out.  Each shows in every test run as a
# skipped test named after the part, with the reason, so the last lines of
# a run say what was not tested.
function(qxsso_left_out part reason)
  message(STATUS "${part} left out: ${reason}")
  if(QXSSO_BUILD_TESTS)
    set(name "${part} left out: ${reason}")
    add_test(NAME "${name}" COMMAND sh -c "printf '%s\\n' \"$1\"; exit 77" sh "${name}")
    set_tests_properties("${name}" PROPERTIES SKIP_RETURN_CODE 77 LABELS left-out)
  endif()
endfunction()

# An optional part whose dependency is missing is left out, so the library
# and what can be built still build on a bare machine; under CI (the
# environment variable CI set), where every part must be checked, it is an
# error instead.
function(qxsso_missing what hint)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${what} needs ${hint}")
  else()
    qxsso_left_out("${what}" "it needs ${hint}")
  endif()
endfunction()
