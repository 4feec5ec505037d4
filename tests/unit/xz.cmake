# XZ stream decoder unit tests. Each binary is built three times: against
# xz_host, with the sanitizers against xz_host_san, and against
# xz_host_bytecopy (the match copy and tree bits that the ARM image runs).
# xz-utils and liblzma serve as the reference encoder and CRC.
set(XZ_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit/xz_test_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/xz_container_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/xz_lzma_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/xz_arm_filter_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/xz_roundtrip_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/xz_bound_test.cpp)

unit_test(xz_test PREFIX xz SOURCES ${XZ_TEST_SOURCES} INCLUDES ${CMAKE_SOURCE_DIR}
  VARIANT_LIBRARIES xz_host MORE_VARIANTS _bytecopy LIBRARIES PkgConfig::LZMA
  DISCOVERY_TIMEOUT 60)

# tools/pack-payload and xz-unpack.
add_test(NAME xz_tools COMMAND ${CMAKE_SOURCE_DIR}/tests/unit/xz_tools_test.sh
  ${CMAKE_SOURCE_DIR} $<TARGET_FILE:xz-unpack>)
set_tests_properties(xz_tools PROPERTIES LABELS unit)

# The image build of the decoder (A32, ARMv4, -fpic) on an ARM926 under QEMU.
add_test(NAME xz_arm_qemu COMMAND ${CMAKE_SOURCE_DIR}/tests/target/xz_arm_check.sh
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/xz_arm)
set_tests_properties(xz_arm_qemu PROPERTIES TIMEOUT 300 LABELS unit)
