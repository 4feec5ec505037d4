# Layout of linked boot images (built by the cross build in TARGET_DIR).
add_executable(image_layout_test tests/unit/image_layout_test.cpp)
target_compile_options(image_layout_test PRIVATE ${HOST_WARNINGS})
target_compile_definitions(image_layout_test PRIVATE TARGET_DIR="${TARGET_DIR}")
target_link_libraries(image_layout_test PRIVATE GTest::gtest_main)
gtest_discover_tests(image_layout_test)

# The build-time position-independence check rejects bad objects.
add_test(NAME image_check_rejects
  COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check-rejects ${TARGET_DIR}/libimage.a)
