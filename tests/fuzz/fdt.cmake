# Differential fuzzer for fdt/ against libfdt (libFuzzer, clang++). fdt/ and
# the RAM start check built on it get ours_* link names; the same RAM start
# check is built a second time against libfdt.
find_program(FUZZ_CXX clang++)
if(NOT FUZZ_CXX)
  message(WARNING "clang++ not found: fdt fuzzer not built")
  return()
endif()

set(FDT_FUZZ_DIR ${CMAKE_BINARY_DIR}/fdt_fuzz)
set(FDT_FUZZ_FLAGS -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address -Wall -Wextra)
set(FDT_OURS_FLAGS -DFDT_OURS_PREFIX -I${FDT_INCLUDE} -I${CMAKE_SOURCE_DIR}
  -I${CMAKE_SOURCE_DIR}/include)

set(fuzz_objects)
foreach(source ${FDT_SOURCES})
  get_filename_component(stem ${source} NAME_WE)
  set(object ${FDT_FUZZ_DIR}/${stem}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FDT_FUZZ_DIR}
    COMMAND ${FUZZ_CXX} ${FDT_FUZZ_FLAGS} ${FDT_OURS_FLAGS} -c ${source} -o ${object}
    DEPENDS ${source} ${FDT_INCLUDE}/libfdt.h ${FDT_INCLUDE}/fdt.h ${FDT_INCLUDE}/fdt_blob.h
      ${FDT_INCLUDE}/fdt_edit.h ${FDT_INCLUDE}/fdt_string.h ${FDT_INCLUDE}/fdt_rename.h
      ${CMAKE_SOURCE_DIR}/include/byte_order.h
    VERBATIM)
  list(APPEND fuzz_objects ${object})
endforeach()

set(memory_start ${CMAKE_SOURCE_DIR}/boot/memory_start.cpp)
add_custom_command(OUTPUT ${FDT_FUZZ_DIR}/memory_start_ours.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FDT_FUZZ_DIR}
  COMMAND ${FUZZ_CXX} ${FDT_FUZZ_FLAGS} ${FDT_OURS_FLAGS}
    -Dreconcile_memory_start=ours_reconcile_memory_start -Droot_cell_count=ours_root_cell_count
    -c ${memory_start} -o ${FDT_FUZZ_DIR}/memory_start_ours.o
  DEPENDS ${memory_start} ${FDT_INCLUDE}/libfdt.h ${FDT_INCLUDE}/fdt_rename.h
    ${CMAKE_SOURCE_DIR}/include/byte_order.h
  VERBATIM)
add_custom_command(OUTPUT ${FDT_FUZZ_DIR}/memory_start_libfdt.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FDT_FUZZ_DIR}
  COMMAND ${FUZZ_CXX} ${FDT_FUZZ_FLAGS} -I${FDT_INCLUDE_DIR} -I${CMAKE_SOURCE_DIR}
    -I${CMAKE_SOURCE_DIR}/include -c ${memory_start} -o ${FDT_FUZZ_DIR}/memory_start_libfdt.o
  DEPENDS ${memory_start} ${CMAKE_SOURCE_DIR}/include/byte_order.h
  VERBATIM)

set(fuzz_main ${CMAKE_SOURCE_DIR}/tests/fuzz/fdt_fuzz.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/fdt_fuzzer
  COMMAND ${FUZZ_CXX} ${FDT_FUZZ_FLAGS} -I${FDT_INCLUDE_DIR} -fsanitize=fuzzer,address
    ${fuzz_main} ${fuzz_objects} ${FDT_FUZZ_DIR}/memory_start_ours.o
    ${FDT_FUZZ_DIR}/memory_start_libfdt.o ${FDT_LIBRARY} -o ${CMAKE_BINARY_DIR}/fdt_fuzzer
  DEPENDS ${fuzz_main} ${fuzz_objects} ${FDT_FUZZ_DIR}/memory_start_ours.o
    ${FDT_FUZZ_DIR}/memory_start_libfdt.o
  VERBATIM)

# Seed corpus: dtc-built blobs, in the default version and in older ones.
set(FDT_SEED_DIR ${FDT_FUZZ_DIR}/seeds)
set(seeds)
file(GLOB seed_sources ${CMAKE_SOURCE_DIR}/tests/fuzz/fdt_seeds/*.dts)
foreach(dts ${seed_sources})
  get_filename_component(stem ${dts} NAME_WE)
  foreach(version 17 16 3)
    set(dtb ${FDT_SEED_DIR}/${stem}-v${version}.dtb)
    add_custom_command(OUTPUT ${dtb}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${FDT_SEED_DIR}
      COMMAND ${DTC_EXECUTABLE} -q -I dts -O dtb -V ${version} -o ${dtb} ${dts}
      DEPENDS ${dts}
      VERBATIM)
    list(APPEND seeds ${dtb})
  endforeach()
endforeach()

add_custom_target(fdt_fuzz_build ALL DEPENDS ${CMAKE_BINARY_DIR}/fdt_fuzzer ${seeds})

# About a minute from the seeds; new inputs go to a scratch corpus.
add_test(NAME fdt_fuzz
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
    ${CMAKE_BINARY_DIR}/fdt_fuzzer -max_total_time=60 -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 ${FDT_FUZZ_DIR}/corpus ${FDT_SEED_DIR})
set_tests_properties(fdt_fuzz PROPERTIES TIMEOUT 180 LABELS fuzz
  FIXTURES_REQUIRED fdt_fuzz_corpus)
add_test(NAME fdt_fuzz_corpus_dir
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FDT_FUZZ_DIR}/corpus)
set_tests_properties(fdt_fuzz_corpus_dir PROPERTIES FIXTURES_SETUP fdt_fuzz_corpus LABELS fuzz)
