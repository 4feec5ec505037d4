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
sanitize(fake_firmware_san)

# uefi_unit_test(name SOURCES ... [FDT ours|libfdt] [NO_SANITIZE] [PREFIX prefix]
#                [SAN_PREFIX prefix]): the unit test NAME against the fake
# firmware (tests PREFIX.Suite.Case, PREFIX defaults to NAME); FDT builds it
# with fdt/ or libfdt and the dtc helper.
function(uefi_unit_test name)
  cmake_parse_arguments(ARG "NO_SANITIZE" "FDT;PREFIX;SAN_PREFIX" "SOURCES" ${ARGN})
  if(NOT DEFINED ARG_PREFIX)
    set(ARG_PREFIX ${name})
  endif()
  set(sources ${ARG_SOURCES})
  set(includes ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${UEFI_TEST_DIR})
  set(definitions)
  set(libraries)
  if(ARG_FDT STREQUAL "libfdt")
    list(APPEND includes ${FDT_INCLUDE_DIR})
    list(APPEND definitions USING_LIBFDT)
    list(APPEND libraries ${FDT_LIBRARY})
  elseif(ARG_FDT STREQUAL "ours")
    list(APPEND sources ${FDT_SOURCES})
    list(PREPEND includes ${FDT_INCLUDE})
  endif()
  if(ARG_FDT)
    list(APPEND sources ${UEFI_TEST_DIR}/dtc.cpp)
    list(APPEND definitions DTC_EXECUTABLE="${DTC_EXECUTABLE}")
  endif()
  set(sanitize_args)
  if(ARG_NO_SANITIZE)
    set(sanitize_args NO_SANITIZE)
  elseif(ARG_SAN_PREFIX)
    set(sanitize_args SAN_PREFIX ${ARG_SAN_PREFIX})
  endif()
  unit_test(${name} PREFIX ${ARG_PREFIX} SOURCES ${sources} INCLUDES ${includes}
    DEFINITIONS ${definitions} VARIANT_LIBRARIES fake_firmware LIBRARIES ${libraries}
    ${sanitize_args})
endfunction()

set(UEFI_CONSOLE ${CMAKE_SOURCE_DIR}/uefi/console.cpp ${CMAKE_SOURCE_DIR}/uefi/format.cpp)

uefi_unit_test(fake_firmware_test SOURCES ${UEFI_TEST_DIR}/fake_firmware_test.cpp NO_SANITIZE)

# Formatter, console and command line.
set(UEFI_TEXT_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_format_test.cpp
  ${UEFI_TEST_DIR}/uefi_console_test.cpp ${UEFI_TEST_DIR}/uefi_options_test.cpp
  ${UEFI_TEST_DIR}/uefi_text_doubles.cpp ${UEFI_CONSOLE} ${CMAKE_SOURCE_DIR}/uefi/options.cpp)
uefi_unit_test(uefi_text SOURCES ${UEFI_TEXT_TEST_SOURCES})

# Memory services and kernel placement.
set(UEFI_MEMORY_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_memory_test.cpp
  ${UEFI_TEST_DIR}/uefi_stub_state.cpp ${CMAKE_SOURCE_DIR}/uefi/memory.cpp ${UEFI_CONSOLE})
uefi_unit_test(uefi_memory SOURCES ${UEFI_MEMORY_TEST_SOURCES} PREFIX uefi_mem)

# What the stub gathers for the kernel: initrd, random seed, TPM log; and the
# bus-master shutdown.
set(UEFI_GATHER_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_initrd_test.cpp
  ${UEFI_TEST_DIR}/uefi_random_seed_test.cpp ${UEFI_TEST_DIR}/uefi_tpm_log_test.cpp
  ${UEFI_TEST_DIR}/uefi_pci_test.cpp ${UEFI_TEST_DIR}/uefi_stub_state.cpp
  ${CMAKE_SOURCE_DIR}/uefi/initrd.cpp ${CMAKE_SOURCE_DIR}/uefi/random_seed.cpp
  ${CMAKE_SOURCE_DIR}/uefi/tpm_log.cpp ${CMAKE_SOURCE_DIR}/uefi/pci.cpp
  ${CMAKE_SOURCE_DIR}/uefi/memory.cpp ${UEFI_CONSOLE})
uefi_unit_test(uefi_gather SOURCES ${UEFI_GATHER_TEST_SOURCES})

# Device-tree finalisation and the exit from boot services; the whole boot
# sequence.
set(UEFI_DEVICE_TREE_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_device_tree_test.cpp
  ${UEFI_TEST_DIR}/uefi_stub_state.cpp ${CMAKE_SOURCE_DIR}/uefi/device_tree.cpp
  ${CMAKE_SOURCE_DIR}/uefi/memory.cpp ${CMAKE_SOURCE_DIR}/uefi/pci.cpp ${UEFI_CONSOLE})
set(UEFI_ENTRY_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_entry_test.cpp
  ${UEFI_TEST_DIR}/uefi_test_support.cpp ${UEFI_PORTABLE_SOURCES})
# The libfdt builds run without the sanitizers.
uefi_unit_test(uefi_device_tree_ours SOURCES ${UEFI_DEVICE_TREE_TEST_SOURCES} FDT ours
  PREFIX uefi_dt_ours SAN_PREFIX uefi_dt_san)
uefi_unit_test(uefi_device_tree_libfdt SOURCES ${UEFI_DEVICE_TREE_TEST_SOURCES} FDT libfdt
  PREFIX uefi_dt_libfdt NO_SANITIZE)
uefi_unit_test(uefi_entry_ours SOURCES ${UEFI_ENTRY_TEST_SOURCES} FDT ours
  SAN_PREFIX uefi_entry_san)
uefi_unit_test(uefi_entry_libfdt SOURCES ${UEFI_ENTRY_TEST_SOURCES} FDT libfdt NO_SANITIZE)

# The formatter as the image builds it, run on an ARM processor under QEMU.
add_test(NAME format_arm_qemu COMMAND ${CMAKE_SOURCE_DIR}/tests/target/format_arm_check.sh
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/format_arm)
set_tests_properties(format_arm_qemu PROPERTIES TIMEOUT 300 LABELS unit)

# Graphics output and the framebuffer record; the secure-boot state and the
# "dtb=" file loader. Built with the whole stub, as the boot sequence is.
foreach(part graphics files)
  set(sources ${UEFI_TEST_DIR}/uefi_${part}_test.cpp ${UEFI_TEST_DIR}/uefi_test_support.cpp
    ${UEFI_PORTABLE_SOURCES})
  uefi_unit_test(uefi_${part} SOURCES ${sources} FDT ours)
endforeach()
