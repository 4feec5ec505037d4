# XZ decoder benchmark against liblzma (bench/run builds and runs it).
add_executable(xz_bench ${CMAKE_SOURCE_DIR}/bench/xz_bench.cpp)
target_link_libraries(xz_bench PRIVATE xz_host PkgConfig::LZMA)
target_compile_options(xz_bench PRIVATE ${HOST_WARNINGS} -O2)
