# Host build: the portable parts of the image built for the host, their unit
# tests, the host tools, the QEMU system tests, fuzzers and benchmarks.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
find_library(FDT_LIBRARY fdt REQUIRED)
find_path(FDT_INCLUDE_DIR libfdt.h REQUIRED)
find_package(benchmark QUIET)

# Directory of the cross build (out/target), for system tests.
set(TARGET_DIR "${CMAKE_SOURCE_DIR}/out/target" CACHE PATH "boot image build directory")

set(HOST_WARNINGS -Wall -Wextra)
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)

# sanitize(target): builds TARGET, and whatever links it, with AddressSanitizer
# and UndefinedBehaviorSanitizer.
function(sanitize target)
  target_compile_options(${target} PUBLIC ${SANITIZE_FLAGS})
  target_link_options(${target} PUBLIC ${SANITIZE_FLAGS})
endfunction()

# unit_test(NAME PREFIX prefix SOURCES ... [INCLUDES ...] [DEFINITIONS ...]
#           [OPTIONS ...] [LIBRARIES ...] [VARIANT_LIBRARIES ...] [NO_SANITIZE]
#           [SAN_PREFIX prefix] [MORE_VARIANTS suffix ...]
#           [DISCOVERY_TIMEOUT seconds])
# A GoogleTest program NAME, whose tests CTest names PREFIX.Suite.Case and
# labels unit; unless NO_SANITIZE, also NAME_san built with the sanitizers
# (tests SAN_PREFIX.Suite.Case, default PREFIX_san), and NAME<suffix> for each
# of MORE_VARIANTS (tests PREFIX<suffix>.Suite.Case).
# Each of VARIANT_LIBRARIES is linked in the variant of the same suffix
# (xz_host_san into xz_test_san).
function(unit_test name)
  cmake_parse_arguments(ARG "NO_SANITIZE" "PREFIX;SAN_PREFIX;DISCOVERY_TIMEOUT"
    "SOURCES;INCLUDES;DEFINITIONS;OPTIONS;LIBRARIES;VARIANT_LIBRARIES;MORE_VARIANTS" ${ARGN})
  set(variants plain)
  if(NOT ARG_NO_SANITIZE)
    list(APPEND variants _san)
  endif()
  list(APPEND variants ${ARG_MORE_VARIANTS})
  if(NOT ARG_SAN_PREFIX)
    set(ARG_SAN_PREFIX ${ARG_PREFIX}_san)
  endif()
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 30)
  endif()
  foreach(variant IN LISTS variants)
    if(variant STREQUAL "plain")
      set(variant "")
    endif()
    set(program ${name}${variant})
    add_executable(${program} ${ARG_SOURCES})
    target_include_directories(${program} PRIVATE ${ARG_INCLUDES})
    target_compile_definitions(${program} PRIVATE ${ARG_DEFINITIONS})
    target_compile_options(${program} PRIVATE ${HOST_WARNINGS} -Werror ${ARG_OPTIONS})
    list(TRANSFORM ARG_VARIANT_LIBRARIES APPEND "${variant}" OUTPUT_VARIABLE variant_libraries)
    target_link_libraries(${program} PRIVATE ${variant_libraries} ${ARG_LIBRARIES}
      GTest::gtest GTest::gtest_main)
    set(prefix ${ARG_PREFIX}${variant})
    if(variant STREQUAL "_san")
      sanitize(${program})
      set(prefix ${ARG_SAN_PREFIX})
    endif()
    gtest_discover_tests(${program} TEST_PREFIX "${prefix}." NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT} PROPERTIES LABELS unit)
  endforeach()
endfunction()

enable_testing()
include(GoogleTest)

include(tools/host.cmake)
include(tests/unit/xz.cmake)
include(tests/unit/boot.cmake)
include(tests/unit/fdt.cmake)
include(tests/unit/heap.cmake)
include(tests/unit/processor.cmake)
include(tests/unit/rt.cmake)
include(tests/processor/system.cmake)
include(tests/fuzz/fdt.cmake)
include(tests/unit/image.cmake)
include(tests/unit/uefi.cmake)
include(tests/system/system.cmake)
include(tests/fuzz/fuzz.cmake)
include(tests/fuzz/uefi_text.cmake)
include(bench/bench.cmake)
# Test names short enough for one line of CTest output.
add_test(NAME ctest_names COMMAND ${CMAKE_SOURCE_DIR}/tests/ctest-names ${CMAKE_BINARY_DIR})
set_tests_properties(ctest_names PROPERTIES LABELS unit)
