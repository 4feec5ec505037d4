// libFuzzer target for the XZ front end. The input is a Packed payload; its
// size word is clamped so that the output fits a fixed region, which ends
// at an inaccessible page: any write past the bound faults. A stream this
// decoder accepts must be one liblzma accepts too (unless liblzma runs out of
// memory), with the same output, and no byte past that output written.
// liblzma requires the first of each LZMA chunk's five initial bytes to be 0,
// which this decoder ignores: its copy has them cleared.
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_heap.h"
#include "xz/xz.h"

namespace {

constexpr std::size_t OUTPUT_MAX = 4 << 20;
constexpr std::uint64_t REFERENCE_MEMLIMIT = 512u << 20;
constexpr std::uint8_t OUTPUT_FILL = 0xA5;

std::jmp_buf failed;

void on_error(const char* message)
{
    if (message == nullptr || std::strlen(message) == 0)
        std::abort();
    std::longjmp(failed, 1);
}

std::uint8_t* guarded_end()
{
    static std::uint8_t* end = [] {
        std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        auto* m = static_cast<std::uint8_t*>(mmap(nullptr, OUTPUT_MAX + page, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (m == MAP_FAILED || mprotect(m + OUTPUT_MAX, page, PROT_NONE) != 0)
            std::abort();
        return m + OUTPUT_MAX;
    }();
    return end;
}

std::uint8_t* heap_block = static_cast<std::uint8_t*>(std::malloc(BOOT_HEAP_SIZE));

// Clears the first initial byte of every LZMA chunk in a stream that this
// decoder accepted (so its structure holds): stream header, then blocks of
// header, LZMA2 chunks, padding and check, up to the Index indicator.
void clear_first_initial_bytes(std::vector<std::uint8_t>& s)
{
    const std::size_t check_size = s[7] == 1 ? 4 : 0;
    std::size_t p = 12;
    while (p < s.size() && s[p] != 0x00) {
        const std::size_t block_start = p;
        p += (std::size_t(s[p]) + 1) * 4;
        while (s[p] != 0x00) {
            const std::uint8_t control = s[p];
            if (control < 0x80) {   // stored chunk
                p += 3 + ((std::size_t(s[p + 1]) << 8 | s[p + 2]) + 1);
                continue;
            }
            const std::size_t packed = (std::size_t(s[p + 3]) << 8 | s[p + 4]) + 1;
            p += control >= 0xC0 ? 6 : 5;
            s[p] = 0x00;
            p += packed;
        }
        ++p;   // end marker
        p += (4 - (p - block_start) % 4) % 4 + check_size;
    }
}

// liblzma's reading of the first stream in `input`, up to `room` bytes.
lzma_ret reference_decode(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out,
                          std::size_t room)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, REFERENCE_MEMLIMIT, 0) != LZMA_OK)
        std::abort();
    out.resize(room + 1);
    strm.next_in = input.data();
    strm.avail_in = input.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret r;
    do
        r = lzma_code(&strm, LZMA_FINISH);
    while (r == LZMA_OK);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (64u << 20))
        return 0;
    // An exact-size copy, so that reads past the input are caught.
    std::vector<std::uint8_t> input(data, data + size);
    std::uint32_t word = 0;
    if (size >= 4) {
        for (int i = 0; i < 4; ++i)
            word |= std::uint32_t(input[size - 4 + i]) << (8 * i);
        word %= OUTPUT_MAX + 1;
        for (int i = 0; i < 4; ++i)
            input[size - 4 + i] = std::uint8_t(word >> (8 * i));
    }
    std::uint8_t* output = guarded_end() - word;
    std::memset(output, OUTPUT_FILL, word);

    boot_heap_start = reinterpret_cast<std::uintptr_t>(heap_block);
    boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
    bool ok = false;
    if (setjmp(failed) == 0)
        ok = xz_unpack_single_call(input.data(), std::uint32_t(size), output, on_error) == 0;
    if (boot_heap_live_count != 0)
        std::abort();

    if (!ok)
        return 0;
    clear_first_initial_bytes(input);
    std::vector<std::uint8_t> reference;
    lzma_ret r = reference_decode(input, reference, word);
    if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR)
        return 0;
    if (r != LZMA_STREAM_END)
        std::abort();
    // Ours wrote at most `word` bytes: the reference's output, and the fill
    // after it.
    if (reference.size() > word || std::memcmp(reference.data(), output, reference.size()) != 0)
        std::abort();
    for (std::size_t i = reference.size(); i < word; ++i)
        if (output[i] != OUTPUT_FILL)
            std::abort();
    return 0;
}
