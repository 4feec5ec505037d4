# RAM start check: runs before the Global offset table is corrected.
list(APPEND BOOT_EARLY_SOURCES ${CMAKE_SOURCE_DIR}/boot/memory_start.cpp)
