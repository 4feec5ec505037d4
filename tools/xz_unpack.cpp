// xz-unpack IN OUT: unpacks a Packed payload (an .xz stream followed by its
// 32-bit little-endian unpacked size) with the boot decoder and a 64 KiB Boot
// heap. Writes the bytes the stream produced, which may be fewer than the size
// word names. On failure prints the decoder's message and writes no OUT.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "boot_heap.h"
#include "payload.h"
#include "tools/read_file.h"
#include "xz/xz.h"
#include "xz/xz_private.h"

namespace {

const char* program = "xz-unpack";

// The decoder's Error callback must not return.
[[noreturn]] void report_and_exit(const char* message)
{
    std::fprintf(stderr, "%s: %s\n", program, message);
    std::exit(1);
}

alignas(16) std::uint8_t heap[BOOT_HEAP_SIZE];

void heap_reset()
{
    boot_heap_start = reinterpret_cast<std::uintptr_t>(heap);
    boot_heap_end = boot_heap_start + sizeof heap;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT (IN: .xz stream + 32-bit LE unpacked size)\n", program);
        return 2;
    }
    std::vector<std::uint8_t> input;
    if (!read_file(argv[1], input)) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, argv[1], std::strerror(errno));
        return 1;
    }
    if (input.size() > 0xFFFFFFFFu) {
        std::fprintf(stderr, "%s: %s is larger than 4 GiB\n", program, argv[1]);
        return 1;
    }
    std::uint32_t length = std::uint32_t(input.size());
    std::uint32_t size = length >= PAYLOAD_SIZE_WORD_BYTES ? payload_unpacked_size(input.data(), length) : 0;
    // Pages are committed only as the decoder writes them, so a large size
    // word costs nothing until the stream proves it. The output, which is
    // also the dictionary, starts on a huge-page boundary and asks for huge
    // pages: a fault per 2 MiB instead of per 4 KiB, and fewer TLB misses
    // on the match reads.
    constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
    std::size_t room = (std::size_t(size) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE + HUGE_PAGE;
    void* mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot reserve %u bytes for the output\n", program, unsigned(size));
        return 1;
    }
    auto* output = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(mapped) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    madvise(output, room - HUGE_PAGE, MADV_HUGEPAGE);

    heap_reset();
    std::uint32_t produced;
    xz_unpack_counted(input.data(), length, output, report_and_exit, produced);

    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(output, 1, produced, f) != produced || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, argv[2], std::strerror(errno));
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
