# Subsystem 1: boot entry and decompressor.
set(BOOT_ASM_SOURCES)
# C++ that runs after the Global offset table fix-up (ARMv4, table users).
set(BOOT_LATE_SOURCES ${CMAKE_SOURCE_DIR}/boot/heap.cpp)
# C++ that runs before the fix-up (no table use).
set(BOOT_EARLY_SOURCES)
# Cache and MMU control, clean routines, hyp monitor stub (hand-written).
include(${CMAKE_SOURCE_DIR}/boot/processor.cmake OPTIONAL)
# RAM start check.
include(${CMAKE_SOURCE_DIR}/boot/memory.cmake OPTIONAL)
