# Test programs for the QEMU system tests, built with the cross toolchain into
# ${CMAKE_BINARY_DIR}/tests: the test kernel (small and large), the shim, and
# the boot images built around the kernels.
set(TESTS_OUT ${CMAKE_BINARY_DIR}/tests)
set(KERNEL_SRC ${CMAKE_SOURCE_DIR}/tests/kernel)
set(SHIM_SRC ${CMAKE_SOURCE_DIR}/tests/shim)
file(MAKE_DIRECTORY ${TESTS_OUT})

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TEST_PROGRAM_FLAGS
  -marm -march=armv4 -mfloat-abi=soft -O2 -fpic -fvisibility=hidden -fno-jump-tables
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-common -fno-unwind-tables -fno-asynchronous-unwind-tables
  -Wall -Wextra -Werror)
set(TEST_PROGRAM_LINK_FLAGS -nostdlib -nostartfiles -Wl,--fix-v4bx
  -Wl,--build-id=none)

# Test kernel: position-independent A32, armv4 code so that every board of
# the cache table can run it; the assembly reads hyp registers only in hyp
# mode.
add_library(test_kernel_code OBJECT
  ${KERNEL_SRC}/entry.S ${KERNEL_SRC}/semihost.S ${KERNEL_SRC}/report.cpp
  ${KERNEL_SRC}/report_line.cpp ${KERNEL_SRC}/crc32.cpp ${KERNEL_SRC}/fdt_chosen.cpp
  ${KERNEL_SRC}/uefi_report.cpp)
target_compile_options(test_kernel_code PRIVATE ${TEST_PROGRAM_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:-std=c++20>)

# Variants: filler bytes after the code (at FILLER_OFFSET of kernel.ld).
set(KERNEL_FILLER_OFFSET 0x4000)
set(KERNEL_FILLER_small 0x2000)
set(KERNEL_FILLER_large 0x1400000)
# The corruption sweep's kernel: compressible text, then noise, so that its
# payload has an LZMA chunk and a stored one.
set(KERNEL_SWEEP_TEXT 0x40000)
set(KERNEL_SWEEP_NOISE 0x14000)
# Bytes of the kernel's zero-initialised area: its stack (kernel.ld).
set(KERNEL_BSS 0x4000)

set(TEST_KERNEL_BINS)
foreach(variant small large sweep)
  set(filler ${TESTS_OUT}/filler-${variant}.bin)
  if(variant STREQUAL "sweep")
    set(script ${CMAKE_SOURCE_DIR}/tests/system/sweep-filler.py)
    set(script_args ${KERNEL_SWEEP_TEXT} ${KERNEL_SWEEP_NOISE})
  else()
    set(script ${KERNEL_SRC}/filler.py)
    set(script_args ${KERNEL_FILLER_${variant}} ${KERNEL_FILLER_OFFSET})
  endif()
  add_custom_command(OUTPUT ${filler}
    COMMAND ${Python3_EXECUTABLE} ${script} ${filler} ${script_args}
    DEPENDS ${script}
    COMMENT "Test kernel filler (${variant})")
  add_custom_target(test_kernel_filler_${variant} DEPENDS ${filler})

  set(elf test-kernel-${variant}.elf)
  add_executable(test_kernel_${variant} ${KERNEL_SRC}/filler.S $<TARGET_OBJECTS:test_kernel_code>)
  add_dependencies(test_kernel_${variant} test_kernel_filler_${variant})
  target_compile_definitions(test_kernel_${variant} PRIVATE FILLER_FILE="${filler}")
  target_compile_options(test_kernel_${variant} PRIVATE -marm)
  target_link_options(test_kernel_${variant} PRIVATE ${TEST_PROGRAM_LINK_FLAGS}
    -T ${KERNEL_SRC}/kernel.ld)
  set_target_properties(test_kernel_${variant} PROPERTIES OUTPUT_NAME ${elf}
    RUNTIME_OUTPUT_DIRECTORY ${TESTS_OUT} LINK_DEPENDS ${KERNEL_SRC}/kernel.ld)
  set(bin ${TESTS_OUT}/test-kernel-${variant}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${TESTS_OUT}/${elf} ${bin}
    DEPENDS test_kernel_${variant})
  list(APPEND TEST_KERNEL_BINS ${bin})
endforeach()
add_custom_target(test_kernel_bins ALL DEPENDS ${TEST_KERNEL_BINS})
set_source_files_properties(${KERNEL_SRC}/filler.S PROPERTIES
  OBJECT_DEPENDS "${TESTS_OUT}/filler-small.bin;${TESTS_OUT}/filler-large.bin;${TESTS_OUT}/filler-sweep.bin")

# Shim: an ELF at a fixed address, ARMv7 with the virtualization extensions;
# its parameter block lies 1 MiB below it. One build for virt (RAM from
# 0x40000000, 512 MiB) and one for RAM from 0 (128 MiB).
foreach(layout "shim:0x5FF00000" "shim-low:0x07F00000")
  string(REPLACE ":" ";" parts ${layout})
  list(GET parts 0 name)
  list(GET parts 1 base)
  math(EXPR params "${base} - 0x100000" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "-" "_" target test_${name})
  add_executable(${target} ${SHIM_SRC}/shim.S)
  target_compile_options(${target} PRIVATE -marm -march=armv7ve)
  target_compile_definitions(${target} PRIVATE SHIM_PARAMS=${params})
  target_link_options(${target} PRIVATE ${TEST_PROGRAM_LINK_FLAGS} -T ${SHIM_SRC}/shim.ld
    -Wl,--defsym=SHIM_BASE=${base})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}.elf
    RUNTIME_OUTPUT_DIRECTORY ${TESTS_OUT} LINK_DEPENDS ${SHIM_SRC}/shim.ld)
endforeach()

# Boot images around the test kernels (${CMAKE_BINARY_DIR}/images): the two
# variants, and a corrupt payload in the shipped and the semihosting build.
# kernel-small is also the demo kernel's image (tools/demo).
foreach(variant small large)
  boot_image(kernel-${variant} KERNEL ${TESTS_OUT}/test-kernel-${variant}.bin
    KERNEL_BSS ${KERNEL_BSS})
endforeach()

set(packed ${TESTS_OUT}/test-kernel-small.payload)
set(corrupt ${TESTS_OUT}/corrupt.payload)
add_custom_command(OUTPUT ${corrupt}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/pack-payload ${TESTS_OUT}/test-kernel-small.bin ${packed}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/system/corrupt-payload.py
          ${packed} ${corrupt}
  DEPENDS ${TESTS_OUT}/test-kernel-small.bin ${CMAKE_SOURCE_DIR}/tools/pack-payload
          ${CMAKE_SOURCE_DIR}/tests/system/corrupt-payload.py)
boot_image(corrupt PAYLOAD ${corrupt})
boot_image(corrupt-semihost SEMIHOST PAYLOAD ${corrupt})
# The corruption sweep damages copies of this one (tests/system/sweep_test.cpp).
boot_image(sweep-semihost SEMIHOST KERNEL ${TESTS_OUT}/test-kernel-sweep.bin
  KERNEL_BSS ${KERNEL_BSS})
