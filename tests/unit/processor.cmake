# Processor-support objects of the cross build, checked from their ELF files.
add_executable(processor_objects_test ${CMAKE_SOURCE_DIR}/tests/unit/processor_objects_test.cpp)
target_compile_options(processor_objects_test PRIVATE ${HOST_WARNINGS})
target_compile_definitions(processor_objects_test PRIVATE
  PROCESSOR_OBJECT_DIR="${TARGET_DIR}/CMakeFiles/boot_asm.dir/boot")
target_link_libraries(processor_objects_test PRIVATE GTest::gtest_main)
gtest_discover_tests(processor_objects_test)

# The cache operations and the monitor install on an A32 interpreter.
add_executable(processor_routines_test ${CMAKE_SOURCE_DIR}/tests/unit/processor_routines_test.cpp)
target_compile_options(processor_routines_test PRIVATE ${HOST_WARNINGS})
target_compile_definitions(processor_routines_test PRIVATE
  PROCESSOR_OBJECT_DIR="${TARGET_DIR}/CMakeFiles/boot_asm.dir/boot")
target_link_libraries(processor_routines_test PRIVATE GTest::gtest_main)
gtest_discover_tests(processor_routines_test)
