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

enable_testing()
include(GoogleTest)

include(tools/host.cmake OPTIONAL)
include(tests/unit/xz.cmake OPTIONAL)
include(tests/unit/boot.cmake OPTIONAL)
include(tests/unit/fdt.cmake OPTIONAL)
include(tests/unit/heap.cmake OPTIONAL)
include(tests/unit/processor.cmake OPTIONAL)
include(tests/unit/rt.cmake OPTIONAL)
include(tests/processor/system.cmake)
include(tests/fuzz/fdt.cmake OPTIONAL)
include(tests/unit/image.cmake OPTIONAL)
include(tests/unit/uefi.cmake OPTIONAL)
include(tests/system/system.cmake OPTIONAL)
include(tests/fuzz/fuzz.cmake OPTIONAL)
include(tests/fuzz/uefi_text.cmake OPTIONAL)
include(bench/bench.cmake OPTIONAL)
# Test names short enough for one line of CTest output.
add_test(NAME ctest_names COMMAND ${CMAKE_SOURCE_DIR}/tests/ctest-names ${CMAKE_BINARY_DIR})
