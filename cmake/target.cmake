# Boot image objects. Everything is A32, position-independent and free of
# unaligned accesses (the UEFI firmware may run with its MMU off); see the
# README ("Position independence and alignment") for which code may use the
# Global offset table. Each function and object has its own section, so that
# the link (tools/mkimage, --gc-sections) keeps only what the boot reaches.

set(IMAGE_COMMON_FLAGS
  -marm -mfloat-abi=soft -O2 -g
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector -fno-common -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections
  -mno-unaligned-access
  -Wall -Wextra -Werror)
set(IMAGE_CXX_STD -std=c++20)
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_C_FLAGS_RELEASE "")
set(CMAKE_ASM_FLAGS_RELEASE "")

# The boot entry and decompressor, the XZ decoder and the device-tree layer
# run on every processor of the cache table (ARMv4 up).
set(ARMV4_FLAGS -march=armv4 -fpic)
# Code that runs before the Global offset table is corrected reaches its
# globals PC-relatively only.
set(EARLY_FLAGS -fvisibility=hidden -include ${CMAKE_SOURCE_DIR}/include/early_visibility.h)

function(image_objects name)
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY IMAGE_OBJECT_LIBS ${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}
    ${FDT_INCLUDE})
  target_compile_options(${name} PRIVATE ${IMAGE_COMMON_FLAGS} ${ARG_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${IMAGE_CXX_STD}>)
endfunction()

# Hand-written assembly: instructions for every architecture are accepted;
# each routine only runs on the processors its table row names.
image_objects(boot_asm SOURCES ${BOOT_ASM_SOURCES} ${RT_SOURCES}
  FLAGS -march=armv7ve)
image_objects(boot_late SOURCES ${BOOT_LATE_SOURCES} FLAGS ${ARMV4_FLAGS})
image_objects(boot_early SOURCES ${BOOT_EARLY_SOURCES} FLAGS ${ARMV4_FLAGS} ${EARLY_FLAGS})
# The device-tree layer and the UEFI stub run once, briefly: built for size.
image_objects(fdt_image SOURCES ${FDT_SOURCES} FLAGS ${ARMV4_FLAGS} -Os ${EARLY_FLAGS})
image_objects(xz_image SOURCES ${XZ_SOURCES} FLAGS ${ARMV4_FLAGS})
image_objects(uefi_image SOURCES ${UEFI_SOURCES} FLAGS -march=armv7-a -fpic -Os ${EARLY_FLAGS})

get_property(image_libs GLOBAL PROPERTY IMAGE_OBJECT_LIBS)
set(image_objs)
foreach(lib ${image_libs})
  list(APPEND image_objs $<TARGET_OBJECTS:${lib}>)
endforeach()

# The shipped image's character output writes nothing; the test-only variant
# writes through semihosting so that halt messages can be read.
image_objects(write_char_null SOURCES ${BOOT_WRITE_CHAR_SOURCE} FLAGS ${ARMV4_FLAGS})
image_objects(write_char_semihost SOURCES ${CMAKE_SOURCE_DIR}/tests/image/write_char_semihost.S
  FLAGS -march=armv7ve)

add_library(image STATIC ${image_objs} $<TARGET_OBJECTS:write_char_null>)
add_library(image-semihost STATIC ${image_objs} $<TARGET_OBJECTS:write_char_semihost>)
set_target_properties(image image-semihost PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})


# boot_image(NAME KERNEL file | PAYLOAD file [KERNEL_BSS n] [SEMIHOST] [DEPENDS ...])
# links out/target/images/NAME.{bin,elf,map} with tools/mkimage.
function(boot_image name)
  cmake_parse_arguments(ARG "SEMIHOST" "KERNEL;PAYLOAD;KERNEL_BSS" "DEPENDS" ${ARGN})
  set(lib image)
  if(ARG_SEMIHOST)
    set(lib image-semihost)
  endif()
  if(NOT ARG_KERNEL_BSS)
    set(ARG_KERNEL_BSS 0)
  endif()
  if(ARG_KERNEL)
    set(input --kernel ${ARG_KERNEL})
    set(input_file ${ARG_KERNEL})
  else()
    set(input --payload ${ARG_PAYLOAD})
    set(input_file ${ARG_PAYLOAD})
  endif()
  set(prefix ${CMAKE_BINARY_DIR}/images/${name})
  add_custom_command(
    OUTPUT ${prefix}.bin ${prefix}.elf
    COMMAND ${CMAKE_SOURCE_DIR}/tools/mkimage --quiet --lib $<TARGET_FILE:${lib}>
            ${input} --kernel-bss ${ARG_KERNEL_BSS} --out ${prefix}
    DEPENDS ${lib} ${input_file} ${ARG_DEPENDS}
            ${CMAKE_SOURCE_DIR}/boot/image.ld ${CMAKE_SOURCE_DIR}/tools/mkimage
            ${CMAKE_SOURCE_DIR}/tools/check-image ${CMAKE_SOURCE_DIR}/tools/check-uefi-reach
            ${CMAKE_SOURCE_DIR}/tools/pack-payload
            ${CMAKE_SOURCE_DIR}/include/kernel_limit.h
    COMMENT "Linking boot image ${name}")
  add_custom_target(image_${name} ALL DEPENDS ${prefix}.bin)
endfunction()

include(tests/image/target.cmake)
include(tests/target.cmake)
include(tests/processor/target.cmake)
