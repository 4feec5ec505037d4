set(UEFI_SOURCES
  ${CMAKE_SOURCE_DIR}/uefi/entry.cpp
  ${CMAKE_SOURCE_DIR}/uefi/console.cpp
  ${CMAKE_SOURCE_DIR}/uefi/format.cpp
  ${CMAKE_SOURCE_DIR}/uefi/graphics.cpp
  ${CMAKE_SOURCE_DIR}/uefi/options.cpp)
