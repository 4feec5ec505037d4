// lzma-unpack IN OUT: the same job as xz-unpack done with liblzma, as a
// small program would do it: read the Packed payload, decode its .xz stream
// in one call into a buffer of the size word's length, write the output.
// The reference for the whole-process comparison in bench/run.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/read_file.h"

int main(int argc, char** argv)
{
    std::vector<std::uint8_t> in;
    if (argc != 3 || !read_file(argv[1], in) || in.size() < 4) {
        std::fprintf(stderr, "usage: lzma-unpack IN OUT\n");
        return 2;
    }
    const std::uint8_t* w = in.data() + in.size() - 4;
    std::size_t size = std::size_t(w[0]) | std::size_t(w[1]) << 8 | std::size_t(w[2]) << 16 |
                       std::size_t(w[3]) << 24;
    auto* out = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t in_pos = 0, out_pos = 0;
    if (out == nullptr || lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size() - 4,
                                                    out, &out_pos, size) != LZMA_OK) {
        std::fprintf(stderr, "lzma-unpack: decoding failed\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(out, 1, out_pos, f) != out_pos || std::fclose(f) != 0) {
        std::fprintf(stderr, "lzma-unpack: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
