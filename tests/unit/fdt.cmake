# Device-tree access and the RAM start check. Each test source builds against
# fdt/ and against libfdt itself, plain and with the sanitizers.
find_program(DTC_EXECUTABLE dtc REQUIRED)

set(FDT_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/unit)

# fdt_test_program(name PREFIX prefix SOURCES ...): the unit test NAME_KIND
# (tests PREFIX_KIND.Suite.Case) for KIND ours (fdt/) and libfdt.
function(fdt_test_program name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES" ${ARGN})
  set(sources ${ARG_SOURCES} ${FDT_TEST_DIR}/dtc.cpp)
  set(includes ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${FDT_TEST_DIR})
  set(dtc DTC_EXECUTABLE="${DTC_EXECUTABLE}")
  unit_test(${name}_ours PREFIX ${ARG_PREFIX}_ours SOURCES ${sources} ${FDT_SOURCES}
    INCLUDES ${includes} ${FDT_INCLUDE} DEFINITIONS ${dtc})
  unit_test(${name}_libfdt PREFIX ${ARG_PREFIX}_libfdt SOURCES ${sources}
    INCLUDES ${includes} ${FDT_INCLUDE_DIR} DEFINITIONS ${dtc} USING_LIBFDT
    LIBRARIES ${FDT_LIBRARY})
endfunction()

fdt_test_program(memory_start_test PREFIX ramstart
  SOURCES ${FDT_TEST_DIR}/memory_start_test.cpp ${CMAKE_SOURCE_DIR}/boot/memory_start.cpp)
fdt_test_program(fdt_test PREFIX fdt SOURCES ${FDT_TEST_DIR}/fdt_test.cpp)
fdt_test_program(fdt_rw_test PREFIX fdt_rw SOURCES ${FDT_TEST_DIR}/fdt_rw_test.cpp)
