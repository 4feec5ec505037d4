# The image's memory routines (rt/) on the A32 interpreter.
add_executable(rt_memory_test ${CMAKE_SOURCE_DIR}/tests/unit/rt_memory_test.cpp)
target_compile_options(rt_memory_test PRIVATE ${HOST_WARNINGS} -Werror)
target_compile_definitions(rt_memory_test PRIVATE
  RT_OBJECT_DIR="${TARGET_DIR}/CMakeFiles/boot_asm.dir/rt")
target_link_libraries(rt_memory_test PRIVATE GTest::gtest_main)
gtest_discover_tests(rt_memory_test TEST_PREFIX "rt_memory." NO_PRETTY_VALUES)
