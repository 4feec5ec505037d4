# Processor-support objects of the cross build, checked from their ELF files,
# and the cache operations and the monitor install run on an A32 interpreter;
# each plain and with the sanitizers.
foreach(variant "" "_san")
  add_executable(processor_objects_test${variant}
    ${CMAKE_SOURCE_DIR}/tests/unit/processor_objects_test.cpp)
  add_executable(processor_routines_test${variant}
    ${CMAKE_SOURCE_DIR}/tests/unit/processor_routines_test.cpp)
  foreach(test processor_objects_test${variant} processor_routines_test${variant})
    target_compile_options(${test} PRIVATE ${HOST_WARNINGS})
    target_compile_definitions(${test} PRIVATE
      PROCESSOR_OBJECT_DIR="${TARGET_DIR}/CMakeFiles/boot_asm.dir/boot")
    target_link_libraries(${test} PRIVATE GTest::gtest_main)
    if(variant STREQUAL "_san")
      target_compile_options(${test} PRIVATE ${SANITIZE_FLAGS})
      target_link_options(${test} PRIVATE ${SANITIZE_FLAGS})
    endif()
  endforeach()
  gtest_discover_tests(processor_objects_test${variant} TEST_PREFIX "cpu_objects${variant}."
    NO_PRETTY_VALUES)
  gtest_discover_tests(processor_routines_test${variant} TEST_PREFIX "cpu_routines${variant}."
    NO_PRETTY_VALUES)
endforeach()
