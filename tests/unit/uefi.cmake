# UEFI loader stub: host tests against the fake firmware, plain and with the
# sanitizers; the code that uses the device-tree layer is built against fdt/
# and against libfdt.
find_program(DTC_EXECUTABLE dtc REQUIRED)
set(UEFI_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/unit)

foreach(variant "" "_san")
  add_library(fake_firmware${variant} STATIC ${UEFI_TEST_DIR}/fake_firmware.cpp)
  target_include_directories(fake_firmware${variant} PUBLIC ${CMAKE_SOURCE_DIR} ${UEFI_TEST_DIR})
  target_compile_options(fake_firmware${variant} PRIVATE ${HOST_WARNINGS} -Werror)
endforeach()
target_compile_options(fake_firmware_san PUBLIC ${SANITIZE_FLAGS})
target_link_options(fake_firmware_san PUBLIC ${SANITIZE_FLAGS})

# uefi_unit_test(name SOURCES ... [FDT ours|libfdt] [SANITIZE] [PREFIX prefix]):
# PREFIX (default "name.") starts the names of the program's tests in CTest.
function(uefi_unit_test name)
  cmake_parse_arguments(ARG "SANITIZE" "FDT;PREFIX" "SOURCES" ${ARGN})
  if(NOT DEFINED ARG_PREFIX)
    set(ARG_PREFIX "${name}.")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include
    ${UEFI_TEST_DIR})
  target_compile_options(${name} PRIVATE ${HOST_WARNINGS} -Werror)
  if(ARG_SANITIZE)
    target_link_libraries(${name} PRIVATE fake_firmware_san)
  else()
    target_link_libraries(${name} PRIVATE fake_firmware)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  if(ARG_FDT STREQUAL "libfdt")
    target_include_directories(${name} PRIVATE ${FDT_INCLUDE_DIR})
    target_compile_definitions(${name} PRIVATE USING_LIBFDT)
    target_link_libraries(${name} PRIVATE ${FDT_LIBRARY})
  elseif(ARG_FDT STREQUAL "ours")
    target_sources(${name} PRIVATE ${FDT_SOURCES})
    target_include_directories(${name} BEFORE PRIVATE ${FDT_INCLUDE})
  endif()
  if(ARG_FDT)
    target_sources(${name} PRIVATE ${UEFI_TEST_DIR}/dtc.cpp)
    target_compile_definitions(${name} PRIVATE DTC_EXECUTABLE="${DTC_EXECUTABLE}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
endfunction()

set(UEFI_CONSOLE ${CMAKE_SOURCE_DIR}/uefi/console.cpp ${CMAKE_SOURCE_DIR}/uefi/format.cpp)

uefi_unit_test(fake_firmware_test SOURCES ${UEFI_TEST_DIR}/fake_firmware_test.cpp)

# Formatter, console and command line.
set(UEFI_TEXT_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_format_test.cpp
  ${UEFI_TEST_DIR}/uefi_console_test.cpp ${UEFI_TEST_DIR}/uefi_options_test.cpp
  ${UEFI_TEST_DIR}/uefi_text_doubles.cpp ${UEFI_CONSOLE} ${CMAKE_SOURCE_DIR}/uefi/options.cpp)
uefi_unit_test(uefi_text SOURCES ${UEFI_TEXT_TEST_SOURCES})
uefi_unit_test(uefi_text_san SOURCES ${UEFI_TEXT_TEST_SOURCES} SANITIZE)

# Memory services and kernel placement.
set(UEFI_MEMORY_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_memory_test.cpp
  ${UEFI_TEST_DIR}/uefi_stub_state.cpp ${CMAKE_SOURCE_DIR}/uefi/memory.cpp ${UEFI_CONSOLE})
uefi_unit_test(uefi_memory SOURCES ${UEFI_MEMORY_TEST_SOURCES} PREFIX uefi_mem.)
uefi_unit_test(uefi_memory_san SOURCES ${UEFI_MEMORY_TEST_SOURCES} SANITIZE PREFIX uefi_mem_san.)

# What the stub gathers for the kernel: initrd, random seed, TPM log; and the
# bus-master shutdown.
set(UEFI_GATHER_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_initrd_test.cpp
  ${UEFI_TEST_DIR}/uefi_random_seed_test.cpp ${UEFI_TEST_DIR}/uefi_tpm_log_test.cpp
  ${UEFI_TEST_DIR}/uefi_pci_test.cpp ${UEFI_TEST_DIR}/uefi_stub_state.cpp
  ${CMAKE_SOURCE_DIR}/uefi/initrd.cpp ${CMAKE_SOURCE_DIR}/uefi/random_seed.cpp
  ${CMAKE_SOURCE_DIR}/uefi/tpm_log.cpp ${CMAKE_SOURCE_DIR}/uefi/pci.cpp
  ${CMAKE_SOURCE_DIR}/uefi/memory.cpp ${UEFI_CONSOLE})
uefi_unit_test(uefi_gather SOURCES ${UEFI_GATHER_TEST_SOURCES})
uefi_unit_test(uefi_gather_san SOURCES ${UEFI_GATHER_TEST_SOURCES} SANITIZE)

# Device-tree finalisation and the exit from boot services; the whole boot
# sequence.
set(UEFI_DEVICE_TREE_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_device_tree_test.cpp
  ${UEFI_TEST_DIR}/uefi_stub_state.cpp ${CMAKE_SOURCE_DIR}/uefi/device_tree.cpp
  ${CMAKE_SOURCE_DIR}/uefi/memory.cpp ${CMAKE_SOURCE_DIR}/uefi/pci.cpp ${UEFI_CONSOLE})
set(UEFI_ENTRY_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_entry_test.cpp
  ${UEFI_TEST_DIR}/uefi_test_support.cpp ${UEFI_PORTABLE_SOURCES})
foreach(kind ours libfdt)
  uefi_unit_test(uefi_device_tree_${kind} SOURCES ${UEFI_DEVICE_TREE_TEST_SOURCES} FDT ${kind}
    PREFIX uefi_dt_${kind}.)
  uefi_unit_test(uefi_entry_${kind} SOURCES ${UEFI_ENTRY_TEST_SOURCES} FDT ${kind})
endforeach()
uefi_unit_test(uefi_device_tree_san SOURCES ${UEFI_DEVICE_TREE_TEST_SOURCES} FDT ours SANITIZE
  PREFIX uefi_dt_san.)
uefi_unit_test(uefi_entry_san SOURCES ${UEFI_ENTRY_TEST_SOURCES} FDT ours SANITIZE)

# The formatter as the image builds it, run on an ARM processor under QEMU.
add_test(NAME format_arm_qemu COMMAND ${CMAKE_SOURCE_DIR}/tests/target/format_arm_check.sh
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/format_arm)
set_tests_properties(format_arm_qemu PROPERTIES TIMEOUT 300)

# Graphics output and the framebuffer record; the secure-boot state and the
# "dtb=" file loader. Built with the whole stub, as the boot sequence is.
foreach(part graphics files)
  set(sources ${UEFI_TEST_DIR}/uefi_${part}_test.cpp ${UEFI_TEST_DIR}/uefi_test_support.cpp
    ${UEFI_PORTABLE_SOURCES})
  uefi_unit_test(uefi_${part} SOURCES ${sources} FDT ours)
  uefi_unit_test(uefi_${part}_san SOURCES ${sources} FDT ours SANITIZE)
endforeach()
