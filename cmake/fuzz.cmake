# fuzz_test(NAME SEEDS TIMEOUT): the libFuzzer project in the calling
# directory's fuzz/ is built with clang apart from the main build, then run
# by the test NAME for NAME_SECONDS (cache, upper case) from the seeds that
# the program SEEDS writes, with a limit of TIMEOUT seconds per input
# (run_fuzz.cmake). A host program: not part of a cross build.
find_program(FUZZ_CLANGXX NAMES clang++ clang++-14)
function(fuzz_test NAME SEEDS TIMEOUT)
  if(NOT FUZZ_CLANGXX OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  string(TOUPPER ${NAME}_SECONDS seconds)
  set(${seconds} 60 CACHE STRING "Seconds the ${NAME} test runs")
  add_test(NAME ${NAME}
           COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/fuzz -DBIN=${CMAKE_CURRENT_BINARY_DIR}/fuzz
                   -DCLANGXX=${FUZZ_CLANGXX} -DSEEDS=$<TARGET_FILE:${SEEDS}> -DSECONDS=${${seconds}}
                   -DFUZZER=${NAME} -DTIMEOUT=${TIMEOUT} -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzz.cmake)
  # Sanitized by its own build; too slow to repeat under the CI's ASan run.
  set_tests_properties(${NAME} PROPERTIES TIMEOUT 600 LABELS noasan)
endfunction()
