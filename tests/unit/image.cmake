# Layout of linked boot images (built by the cross build in TARGET_DIR),
# plain and with the sanitizers.
unit_test(image_layout_test PREFIX layout SOURCES tests/unit/image_layout_test.cpp
  DEFINITIONS TARGET_DIR="${TARGET_DIR}")

# The build-time position-independence and alignment check rejects bad objects.
add_test(NAME image_check_rejects
  COMMAND ${CMAKE_SOURCE_DIR}/tests/image/check-rejects ${TARGET_DIR}/libimage.a)

# mkimage's kernel size limit, the one the start-up sequence checks.
add_test(NAME image_kernel_limit
  COMMAND ${CMAKE_SOURCE_DIR}/tests/image/kernel-limit ${TARGET_DIR}/libimage.a)
set_tests_properties(image_check_rejects image_kernel_limit PROPERTIES LABELS unit)
