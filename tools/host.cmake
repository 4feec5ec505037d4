# Host builds of the portable image code, and the host tools.

# The XZ stream decoder with the Boot heap, built like the image (-O2): plain,
# with the sanitizers, and in the image's configuration (byte-wise match copy,
# tree bits in the A32 form, one CRC table).
set(XZ_HOST_SOURCES ${XZ_SOURCES} ${CMAKE_SOURCE_DIR}/boot/heap.cpp)
foreach(variant xz_host xz_host_san xz_host_bytecopy)
  add_library(${variant} STATIC ${XZ_HOST_SOURCES})
  target_include_directories(${variant} PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  target_compile_options(${variant} PRIVATE ${HOST_WARNINGS} -Werror -O2)
endforeach()
sanitize(xz_host_san)
target_compile_definitions(xz_host_bytecopy PRIVATE XZ_WIDE_COPY=0 XZ_MASK_SELECT=0 XZ_CRC_SLICED=0)

add_executable(xz-unpack ${CMAKE_SOURCE_DIR}/tools/xz_unpack.cpp)
target_link_libraries(xz-unpack PRIVATE xz_host)
target_compile_options(xz-unpack PRIVATE ${HOST_WARNINGS} -Werror)
