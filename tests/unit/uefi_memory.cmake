# Memory services, device-tree finalisation and the exit from boot services,
# against the fake firmware (tests/unit/uefi.cmake), plain and with the
# sanitizers. The device-tree test builds once per FDT implementation.
find_program(DTC_EXECUTABLE dtc REQUIRED)

set(UEFI_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/unit)
# FDT implementations the device-tree code is tested against: "libfdt" (the
# host library) and "ours" (fdt/) once it has the write calls.
set(UEFI_FDT_KINDS libfdt)
# The console until uefi/console.cpp is in the tree.
set(UEFI_TEST_CONSOLE_SOURCES ${UEFI_TEST_DIR}/uefi_console_stand_in.cpp)

# uefi_unit_test(name SOURCES ... [FDT ours|libfdt] [SANITIZE])
function(uefi_unit_test name)
  cmake_parse_arguments(ARG "SANITIZE" "FDT" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${UEFI_TEST_CONSOLE_SOURCES}
    ${UEFI_TEST_DIR}/uefi_stub_state.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${UEFI_TEST_DIR})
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
    target_include_directories(${name} PRIVATE ${FDT_INCLUDE})
  endif()
  if(ARG_FDT)
    target_sources(${name} PRIVATE ${UEFI_TEST_DIR}/dtc.cpp)
    target_compile_definitions(${name} PRIVATE DTC_EXECUTABLE="${DTC_EXECUTABLE}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}/" DISCOVERY_TIMEOUT 30)
endfunction()

set(UEFI_MEMORY_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_memory_test.cpp
  ${CMAKE_SOURCE_DIR}/uefi/memory.cpp)
uefi_unit_test(uefi_memory_test SOURCES ${UEFI_MEMORY_TEST_SOURCES})
uefi_unit_test(uefi_memory_test_asan SOURCES ${UEFI_MEMORY_TEST_SOURCES} SANITIZE)

set(UEFI_DEVICE_TREE_TEST_SOURCES ${UEFI_TEST_DIR}/uefi_device_tree_test.cpp
  ${CMAKE_SOURCE_DIR}/uefi/device_tree.cpp ${CMAKE_SOURCE_DIR}/uefi/memory.cpp
  ${CMAKE_SOURCE_DIR}/uefi/pci.cpp)
foreach(kind ${UEFI_FDT_KINDS})
  uefi_unit_test(uefi_device_tree_test_${kind} SOURCES ${UEFI_DEVICE_TREE_TEST_SOURCES}
    FDT ${kind})
  uefi_unit_test(uefi_device_tree_test_${kind}_asan SOURCES ${UEFI_DEVICE_TREE_TEST_SOURCES}
    FDT ${kind} SANITIZE)
endforeach()
