# Subsystem 0: read-only flattened device tree access (libfdt interface).
set(FDT_SOURCES
  ${CMAKE_SOURCE_DIR}/fdt/fdt_check.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_walk.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_ro.cpp)
set(FDT_INCLUDE ${CMAKE_SOURCE_DIR}/fdt)
