# Layout of linked boot images (built by the cross build in TARGET_DIR),
# plain and with the sanitizers.
foreach(variant "" "_san")
  add_executable(image_layout_test${variant} tests/unit/image_layout_test.cpp)
  target_compile_options(image_layout_test${variant} PRIVATE ${HOST_WARNINGS})
  target_compile_definitions(image_layout_test${variant} PRIVATE TARGET_DIR="${TARGET_DIR}")
  target_link_libraries(image_layout_test${variant} PRIVATE GTest::gtest_main)
  if(variant STREQUAL "_san")
    target_compile_options(image_layout_test${variant} PRIVATE ${SANITIZE_FLAGS})
    target_link_options(image_layout_test${variant} PRIVATE ${SANITIZE_FLAGS})
  endif()
  gtest_discover_tests(image_layout_test${variant} TEST_PREFIX "layout${variant}."
    NO_PRETTY_VALUES)
endforeach()

# The build-time position-independence check rejects bad objects.
add_test(NAME image_check_rejects
  COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check-rejects ${TARGET_DIR}/libimage.a)

# mkimage's kernel size limit, the one the start-up sequence checks.
add_test(NAME image_kernel_limit
  COMMAND ${CMAKE_SOURCE_DIR}/tests/image/kernel-limit ${TARGET_DIR}/libimage.a)
