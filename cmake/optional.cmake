# An optional part whose dependency is missing is left out with a note, so
# the library and what can be built still build on a bare machine; under CI
# (the environment variable CI set), where every part must be checked, it is
# an error instead.
function(qxsso_missing what hint)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${what} needs ${hint}")
  else()
    message(STATUS "${what} left out: it needs ${hint}")
  endif()
endfunction()
