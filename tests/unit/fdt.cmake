# Device-tree access and the RAM start check. Each test source builds against
# fdt/ and against libfdt itself, plain and with the sanitizers.
find_program(DTC_EXECUTABLE dtc REQUIRED)

set(FDT_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/unit)

# fdt_test_program(name PREFIX prefix SOURCES ... [LIBFDT] [SANITIZE]): PREFIX
# starts the names of the program's tests in CTest.
function(fdt_test_program name)
  cmake_parse_arguments(ARG "LIBFDT;SANITIZE" "PREFIX" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${FDT_TEST_DIR}/dtc.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
    ${FDT_TEST_DIR})
  target_compile_definitions(${name} PRIVATE DTC_EXECUTABLE="${DTC_EXECUTABLE}")
  target_compile_options(${name} PRIVATE ${HOST_WARNINGS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  if(ARG_LIBFDT)
    target_include_directories(${name} PRIVATE ${FDT_INCLUDE_DIR})
    target_compile_definitions(${name} PRIVATE USING_LIBFDT)
    target_link_libraries(${name} PRIVATE ${FDT_LIBRARY})
  else()
    target_sources(${name} PRIVATE ${FDT_SOURCES})
    target_include_directories(${name} PRIVATE ${FDT_INCLUDE})
  endif()
  if(ARG_SANITIZE)
    target_compile_options(${name} PRIVATE ${SANITIZE_FLAGS})
    target_link_options(${name} PRIVATE ${SANITIZE_FLAGS})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
endfunction()

set(MEMORY_START_TEST_SOURCES ${FDT_TEST_DIR}/memory_start_test.cpp
  ${CMAKE_SOURCE_DIR}/boot/memory_start.cpp)
set(FDT_TEST_SOURCES ${FDT_TEST_DIR}/fdt_test.cpp)
set(FDT_RW_TEST_SOURCES ${FDT_TEST_DIR}/fdt_rw_test.cpp)

foreach(kind ours libfdt)
  set(flag)
  if(kind STREQUAL "libfdt")
    set(flag LIBFDT)
  endif()
  fdt_test_program(memory_start_test_${kind} PREFIX ramstart_${kind}.
    SOURCES ${MEMORY_START_TEST_SOURCES} ${flag})
  fdt_test_program(memory_start_test_${kind}_asan PREFIX ramstart_${kind}_san.
    SOURCES ${MEMORY_START_TEST_SOURCES} ${flag} SANITIZE)
  fdt_test_program(fdt_test_${kind} PREFIX fdt_${kind}. SOURCES ${FDT_TEST_SOURCES} ${flag})
  fdt_test_program(fdt_test_${kind}_asan PREFIX fdt_${kind}_san.
    SOURCES ${FDT_TEST_SOURCES} ${flag} SANITIZE)
  fdt_test_program(fdt_rw_test_${kind} PREFIX fdt_rw_${kind}. SOURCES ${FDT_RW_TEST_SOURCES} ${flag})
  fdt_test_program(fdt_rw_test_${kind}_asan PREFIX fdt_rw_${kind}_san.
    SOURCES ${FDT_RW_TEST_SOURCES} ${flag} SANITIZE)
endforeach()
