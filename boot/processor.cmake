# Cache and MMU control, clean routines and the hyp monitor stub.
set(PROCESSOR_ASM_SOURCES
  ${CMAKE_SOURCE_DIR}/boot/cache.S
  ${CMAKE_SOURCE_DIR}/boot/cache_clean.S
  ${CMAKE_SOURCE_DIR}/boot/hyp_monitor.S)
list(APPEND BOOT_ASM_SOURCES ${PROCESSOR_ASM_SOURCES})
