# Builds a fuzz target with clang in its own directory, writes the seed
# inputs and fuzzes for a bounded time (run by fuzz_test, fuzz.cmake).
# Arguments: SRC (the fuzz project), BIN (work directory), CLANGXX, SEEDS
# (seed writer), SECONDS, FUZZER (target name) and TIMEOUT (seconds per
# input).
file(MAKE_DIRECTORY ${BIN}/corpus)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN}/build -DCMAKE_CXX_COMPILER=${CLANGXX}
                        -DCMAKE_BUILD_TYPE=RelWithDebInfo
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN}/build -j4 RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed")
endif()
execute_process(COMMAND ${SEEDS} ${BIN}/corpus RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the seeds failed")
endif()
execute_process(COMMAND ${BIN}/build/${FUZZER} -max_total_time=${SECONDS} -timeout=${TIMEOUT} -rss_limit_mb=2048
                        -max_len=8192 -print_final_stats=1 ${BIN}/corpus
                WORKING_DIRECTORY ${BIN} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a crash or a hang (exit ${rc}); see ${BIN}")
endif()
