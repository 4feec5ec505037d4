# UEFI loader stub: the fake firmware that its host tests run against.
add_library(fake_firmware STATIC ${CMAKE_SOURCE_DIR}/tests/unit/fake_firmware.cpp)
target_include_directories(fake_firmware PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/unit)
target_compile_options(fake_firmware PRIVATE ${HOST_WARNINGS} -Werror)
add_library(fake_firmware_san STATIC ${CMAKE_SOURCE_DIR}/tests/unit/fake_firmware.cpp)
target_include_directories(fake_firmware_san PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/unit)
target_compile_options(fake_firmware_san PRIVATE ${HOST_WARNINGS} -Werror ${SANITIZE_FLAGS})
target_link_options(fake_firmware_san PUBLIC ${SANITIZE_FLAGS})
target_compile_options(fake_firmware_san PUBLIC ${SANITIZE_FLAGS})

add_executable(fake_firmware_test ${CMAKE_SOURCE_DIR}/tests/unit/fake_firmware_test.cpp)
target_compile_options(fake_firmware_test PRIVATE ${HOST_WARNINGS} -Werror)
target_link_libraries(fake_firmware_test PRIVATE fake_firmware GTest::gtest_main)
gtest_discover_tests(fake_firmware_test TEST_PREFIX "fake_firmware.")
