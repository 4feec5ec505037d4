# Boot heap unit tests, plain and with the sanitizers.
foreach(variant "" "_san")
  add_executable(heap_test${variant} ${CMAKE_SOURCE_DIR}/tests/unit/heap_test.cpp
    ${CMAKE_SOURCE_DIR}/boot/heap.cpp)
  target_include_directories(heap_test${variant} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(heap_test${variant} PRIVATE ${HOST_WARNINGS} -Werror)
  target_link_libraries(heap_test${variant} PRIVATE GTest::gtest_main)
  if(variant STREQUAL "_san")
    target_compile_options(heap_test${variant} PRIVATE ${SANITIZE_FLAGS})
    target_link_options(heap_test${variant} PRIVATE ${SANITIZE_FLAGS})
  endif()
  gtest_discover_tests(heap_test${variant} TEST_PREFIX "heap${variant}." NO_PRETTY_VALUES)
endforeach()
