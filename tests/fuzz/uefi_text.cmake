# libFuzzer targets for the stub's formatter and its command-line conversion
# and option parser, built with clang under ASan and UBSan, and a short CTest
# run of each.
find_program(UEFI_FUZZ_CXX clang++)
if(NOT UEFI_FUZZ_CXX)
  message(WARNING "clang++ not found: formatter and option fuzzers not built")
  return()
endif()

set(UEFI_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include
  -I${CMAKE_SOURCE_DIR}/tests/unit)

# uefi_fuzzer(name SOURCES ...): builds NAME and the test NAME that runs it
# for 25 seconds from an empty scratch corpus.
function(uefi_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(binary ${CMAKE_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${UEFI_FUZZ_CXX} ${UEFI_FUZZ_FLAGS} ${ARG_SOURCES} -o ${binary}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Building ${name} with clang"
    VERBATIM)
  add_custom_target(build_${name} ALL DEPENDS ${binary})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${work}/corpus' && exec '${binary}' -max_total_time=25 \
-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix='${work}/' '${work}/corpus'")
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

uefi_fuzzer(format_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/format_fuzz.cpp ${CMAKE_SOURCE_DIR}/uefi/format.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/uefi/format.h)

uefi_fuzzer(options_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/options_fuzz.cpp ${CMAKE_SOURCE_DIR}/uefi/options.cpp
    ${CMAKE_SOURCE_DIR}/uefi/console.cpp ${CMAKE_SOURCE_DIR}/uefi/format.cpp
    ${CMAKE_SOURCE_DIR}/tests/unit/fake_firmware.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/uefi/options.h ${CMAKE_SOURCE_DIR}/uefi/console.h
    ${CMAKE_SOURCE_DIR}/uefi/format.h ${CMAKE_SOURCE_DIR}/uefi/stub.h ${CMAKE_SOURCE_DIR}/uefi/efi.h
    ${CMAKE_SOURCE_DIR}/tests/unit/fake_firmware.h ${CMAKE_SOURCE_DIR}/tests/unit/utf8.h)
