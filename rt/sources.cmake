set(RT_SOURCES
  ${CMAKE_SOURCE_DIR}/rt/memory.S
  ${CMAKE_SOURCE_DIR}/rt/string.S)
