# The boot entry and decompressor: headers, start-up sequence, unpack driver.
set(BOOT_ASM_SOURCES ${CMAKE_SOURCE_DIR}/boot/start.S)
# C++ that runs after the Global offset table fix-up (ARMv4, table users).
set(BOOT_LATE_SOURCES
  ${CMAKE_SOURCE_DIR}/boot/heap.cpp
  ${CMAKE_SOURCE_DIR}/boot/unpack.cpp
  ${CMAKE_SOURCE_DIR}/boot/halt.cpp)
# C++ that runs before the fix-up (no table use).
set(BOOT_EARLY_SOURCES)
# The character output: writes nothing in the shipped image.
set(BOOT_WRITE_CHAR_SOURCE ${CMAKE_SOURCE_DIR}/boot/write_char.cpp)
# Cache and MMU control, clean routines, hyp monitor stub (hand-written).
include(${CMAKE_SOURCE_DIR}/boot/processor.cmake)
# RAM start check.
include(${CMAKE_SOURCE_DIR}/boot/memory.cmake)
