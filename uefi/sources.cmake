set(UEFI_SOURCES
  ${CMAKE_SOURCE_DIR}/uefi/entry.cpp
  ${CMAKE_SOURCE_DIR}/uefi/format.cpp)
