# The XZ stream decoder (portable; also built for the host).
set(XZ_SOURCES
  ${CMAKE_SOURCE_DIR}/xz/crc32.cpp
  ${CMAKE_SOURCE_DIR}/xz/xz_unpack.cpp
  ${CMAKE_SOURCE_DIR}/xz/xz_container.cpp
  ${CMAKE_SOURCE_DIR}/xz/lzma2.cpp
  ${CMAKE_SOURCE_DIR}/xz/lzma.cpp
  ${CMAKE_SOURCE_DIR}/xz/arm_filter.cpp)
