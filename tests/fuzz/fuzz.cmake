# libFuzzer target for the XZ front end, built with clang (the host build
# itself uses g++), and a short CTest run over the seed corpus.
find_program(CLANGXX clang++)
if(NOT CLANGXX)
  message(WARNING "clang++ not found: XZ fuzzer not built")
  return()
endif()

set(XZ_FUZZ_BIN ${CMAKE_BINARY_DIR}/xz_fuzz)
set(XZ_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/xz_fuzz.cpp ${XZ_SOURCES}
  ${CMAKE_SOURCE_DIR}/boot/heap.cpp)
add_custom_command(OUTPUT ${XZ_FUZZ_BIN}
  COMMAND ${CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}
          ${XZ_FUZZ_SOURCES} -llzma -o ${XZ_FUZZ_BIN}
  DEPENDS ${XZ_FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/xz/xz_private.h ${CMAKE_SOURCE_DIR}/xz/xz.h
  COMMENT "Building the XZ fuzzer with clang")
add_custom_target(build_xz_fuzz ALL DEPENDS ${XZ_FUZZ_BIN})

set(XZ_FUZZ_WORK ${CMAKE_BINARY_DIR}/fuzz/xz)
add_test(NAME xz_fuzz
  COMMAND sh -c "mkdir -p '${XZ_FUZZ_WORK}/corpus' && exec '${XZ_FUZZ_BIN}' -max_total_time=60 \
-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix='${XZ_FUZZ_WORK}/' \
'${XZ_FUZZ_WORK}/corpus' '${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz'")
set_tests_properties(xz_fuzz PROPERTIES TIMEOUT 180 LABELS fuzz)
