# The stub's formatter, console and command line against the fake firmware,
# plain and with the sanitizers.
set(UEFI_TEXT_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit/uefi_format_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/uefi_console_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/uefi_options_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/uefi_text_doubles.cpp
  ${CMAKE_SOURCE_DIR}/uefi/console.cpp
  ${CMAKE_SOURCE_DIR}/uefi/format.cpp
  ${CMAKE_SOURCE_DIR}/uefi/options.cpp)

foreach(variant "" "_san")
  add_executable(uefi_text_test${variant} ${UEFI_TEXT_TEST_SOURCES})
  target_include_directories(uefi_text_test${variant} PRIVATE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/unit)
  target_compile_options(uefi_text_test${variant} PRIVATE ${HOST_WARNINGS} -Werror)
  target_link_libraries(uefi_text_test${variant} PRIVATE fake_firmware${variant} GTest::gtest_main)
  if(variant STREQUAL "_san")
    target_compile_options(uefi_text_test${variant} PRIVATE ${SANITIZE_FLAGS})
    target_link_options(uefi_text_test${variant} PRIVATE ${SANITIZE_FLAGS})
  endif()
  gtest_discover_tests(uefi_text_test${variant} TEST_PREFIX "uefi_text${variant}.")
endforeach()

# The formatter as the image builds it, run on an ARM processor under QEMU.
add_test(NAME format_arm_qemu COMMAND ${CMAKE_SOURCE_DIR}/tests/target/format_arm_check.sh
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/format_arm)
set_tests_properties(format_arm_qemu PROPERTIES TIMEOUT 300)
