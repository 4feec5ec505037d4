# The string and memory routines the image carries (A32, ARMv4-safe).
set(RT_SOURCES
  ${CMAKE_SOURCE_DIR}/rt/memory.S
  ${CMAKE_SOURCE_DIR}/rt/string.S)
