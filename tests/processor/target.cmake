# Processor probe (cross build): the cache and monitor routines linked with a
# small bare program that QEMU starts directly, one link per RAM base of the
# boards in tests/processor/system.cmake.
set(PROBE_DIR ${CMAKE_SOURCE_DIR}/tests/processor)
set(PROBE_RAM_BASES 0x00000000 0x40000000 0x60000000 0x80000000 0xA0000000 0xC0000000
  0xFFE00000)

add_library(processor_probe_objs OBJECT
  ${PROBE_DIR}/probe.cpp ${PROBE_DIR}/probe_glue.S ${PROCESSOR_ASM_SOURCES})
target_compile_options(processor_probe_objs PRIVATE ${IMAGE_COMMON_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:${IMAGE_CXX_STD} -march=armv4>
  $<$<COMPILE_LANGUAGE:ASM>:-march=armv7ve>)

foreach(base ${PROBE_RAM_BASES})
  add_executable(processor_probe_${base} $<TARGET_OBJECTS:processor_probe_objs>)
  set_target_properties(processor_probe_${base} PROPERTIES SUFFIX ".elf"
    LINK_DEPENDS ${PROBE_DIR}/probe.ld RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(processor_probe_${base} PRIVATE -nostdlib -nostartfiles
    -T ${PROBE_DIR}/probe.ld -Wl,--defsym=RAM_BASE=${base} -Wl,--defsym=probe_ram_base=${base})
endforeach()
