# Processor-support objects of the cross build, checked from their ELF files,
# and the cache operations and the monitor install run on an A32 interpreter;
# each plain and with the sanitizers.
foreach(part objects routines)
  unit_test(processor_${part}_test PREFIX cpu_${part}
    SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/processor_${part}_test.cpp
    DEFINITIONS PROCESSOR_OBJECT_DIR="${TARGET_DIR}/CMakeFiles/boot_asm.dir/boot")
endforeach()
