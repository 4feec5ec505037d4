# XZ decoder benchmark against liblzma (bench/run builds and runs it): the
# decode-only comparison for the host build and for the image's configuration,
# and the liblzma program for the whole-process comparison with xz-unpack.
foreach(variant "" "_bytecopy")
  add_executable(xz_bench${variant} ${CMAKE_SOURCE_DIR}/bench/xz_bench.cpp)
  target_link_libraries(xz_bench${variant} PRIVATE xz_host${variant} PkgConfig::LZMA)
  target_compile_options(xz_bench${variant} PRIVATE ${HOST_WARNINGS} -O2)
endforeach()
add_executable(lzma-unpack ${CMAKE_SOURCE_DIR}/bench/lzma_unpack.cpp)
target_link_libraries(lzma-unpack PRIVATE PkgConfig::LZMA)
target_include_directories(lzma-unpack PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(lzma-unpack PRIVATE ${HOST_WARNINGS} -O2)
