# The device-tree layer: flattened device tree access and edits (libfdt
# interface).
set(FDT_SOURCES
  ${CMAKE_SOURCE_DIR}/fdt/fdt_check.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_walk.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_ro.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_mem_rsv.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_open.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_empty.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_splice.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_rw.cpp
  ${CMAKE_SOURCE_DIR}/fdt/fdt_inplace.cpp)
set(FDT_INCLUDE ${CMAKE_SOURCE_DIR}/fdt)
