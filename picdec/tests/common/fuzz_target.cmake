# The libFuzzer build shared by picdec's fuzz targets: picdec's sources with
# the block model and the OS layer stand-in, under clang's fuzzer, address
# and undefined-behaviour sanitizers. ROOT is the source tree's top.
function(picdec_fuzz_target NAME)
  file(GLOB PICDEC_SOURCES ${ROOT}/picdec/*.cpp)
  file(GLOB MODEL_SOURCES ${ROOT}/platform/gpdmodel/*.cpp)
  add_executable(${NAME} ${NAME}.cpp ${PICDEC_SOURCES} ${MODEL_SOURCES} ${ROOT}/platform/kvos/kvos.cpp)
  target_include_directories(${NAME} PRIVATE ${ROOT}/picdec/include ${ROOT}/platform/gpdmodel/include
                                             ${ROOT}/platform/kvos/include ${ROOT}/picdec/tests/common)
  target_compile_definitions(${NAME} PRIVATE GPD_HOST_BUILD)
  target_compile_options(${NAME} PRIVATE -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  find_package(Threads REQUIRED)
  target_link_libraries(${NAME} PRIVATE Threads::Threads)
endfunction()
