# The image's memory routines (rt/) on the A32 interpreter.
unit_test(rt_memory_test PREFIX rt_memory NO_SANITIZE
  SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/rt_memory_test.cpp
  DEFINITIONS RT_OBJECT_DIR="${TARGET_DIR}/CMakeFiles/boot_asm.dir/rt")
