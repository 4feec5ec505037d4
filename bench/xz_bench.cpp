// XZ decoding speed: the boot decoder (xz_unpack_single_call, output as the
// dictionary, 64 KiB Boot heap) against liblzma's single-call decoder
// (lzma_stream_buffer_decode), alternated in one process on one payload.
//
//   xz_bench PAYLOAD [ROUNDS]     timed comparison
//   xz_bench --ours-only PAYLOAD  one run of ours (for callgrind)
//   xz_bench --liblzma-only PAYLOAD  one run of liblzma (for callgrind)
#include <lzma.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "boot_heap.h"
#include "payload.h"
#include "xz/xz.h"

namespace {

constexpr std::uint8_t HEAP_FILL = 0xA5;
alignas(16) std::uint8_t heap[BOOT_HEAP_SIZE];

[[noreturn]] void fail(const char* message)
{
    std::fprintf(stderr, "xz_bench: %s\n", message);
    std::exit(1);
}

std::uint8_t* prefaulted(std::size_t size)
{
    void* m = mmap(nullptr, size + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        fail("cannot map the output");
    std::memset(m, 0, size + 1);
    return static_cast<std::uint8_t*>(m);
}

void run_ours(const std::vector<std::uint8_t>& payload, std::uint8_t* out)
{
    boot_heap_start = reinterpret_cast<std::uintptr_t>(heap);
    boot_heap_end = boot_heap_start + sizeof heap;
    boot_heap_next = 0;
    boot_heap_live_count = 0;
    if (xz_unpack_single_call(payload.data(), std::uint32_t(payload.size()), out, fail) != 0)
        fail("our decoder failed");
}

void run_liblzma(const std::vector<std::uint8_t>& payload, std::uint8_t* out, std::size_t size)
{
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t in_pos = 0, out_pos = 0;
    lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, payload.data(), &in_pos,
                                           payload.size() - PAYLOAD_SIZE_WORD_BYTES, out, &out_pos, size);
    if (r != LZMA_OK || out_pos != size)
        fail("liblzma failed");
}

double seconds(void (*f)(void*), void* arg)
{
    auto t0 = std::chrono::steady_clock::now();
    f(arg);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Job {
    const std::vector<std::uint8_t>* payload;
    std::uint8_t* out;
    std::size_t size;
};

}  // namespace

int main(int argc, char** argv)
{
    bool ours_only = argc >= 2 && std::strcmp(argv[1], "--ours-only") == 0;
    bool theirs_only = argc >= 2 && std::strcmp(argv[1], "--liblzma-only") == 0;
    int arg = ours_only || theirs_only ? 2 : 1;
    if (argc <= arg || argc > arg + 2) {
        std::fprintf(stderr, "usage: xz_bench [--ours-only | --liblzma-only] PAYLOAD [ROUNDS]\n");
        return 2;
    }
    std::ifstream f(argv[arg], std::ios::binary);
    std::vector<std::uint8_t> payload((std::istreambuf_iterator<char>(f)), {});
    if (!f.eof() && !f.good())
        fail("cannot read the payload");
    if (payload.size() < 32)
        fail("payload too short");
    const std::size_t size = payload_unpacked_size(payload.data(), std::uint32_t(payload.size()));
    int rounds = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 9;

    std::uint8_t* ours = theirs_only ? nullptr : prefaulted(size);
    if (ours_only) {
        run_ours(payload, ours);
        return 0;
    }
    std::uint8_t* theirs = prefaulted(size);
    if (theirs_only) {
        run_liblzma(payload, theirs, size);
        return 0;
    }

    // Heap use: the highest byte that a run changed.
    std::memset(heap, HEAP_FILL, sizeof heap);
    run_ours(payload, ours);
    std::size_t heap_used = sizeof heap;
    while (heap_used > 0 && heap[heap_used - 1] == HEAP_FILL)
        --heap_used;
    run_liblzma(payload, theirs, size);
    if (std::memcmp(ours, theirs, size) != 0)
        fail("outputs differ");

    Job job{&payload, ours, size};
    Job ref{&payload, theirs, size};
    std::vector<double> t_ours, t_ref, ratio;
    for (int i = 0; i < rounds; ++i) {
        double a = seconds([](void* p) { auto* j = static_cast<Job*>(p); run_ours(*j->payload, j->out); }, &job);
        double b = seconds([](void* p) { auto* j = static_cast<Job*>(p); run_liblzma(*j->payload, j->out, j->size); }, &ref);
        t_ours.push_back(a);
        t_ref.push_back(b);
        ratio.push_back(a / b);
    }

    lzma_options_lzma lz{};
    lzma_lzma_preset(&lz, 9);
    lz.dict_size = 32u << 20;
    lzma_filter filters[] = {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint64_t their_memory = lzma_raw_decoder_memusage(filters);

    double mo = median(t_ours), mr = median(t_ref);
    std::printf("payload: %zu bytes packed, %zu bytes unpacked (%.1f%%), %d rounds\n", payload.size(), size,
                100.0 * double(payload.size()) / double(size), rounds);
    std::printf("ours:    median %.1f ms, %.1f MB/s\n", mo * 1e3, double(size) / mo / 1e6);
    std::printf("liblzma: median %.1f ms, %.1f MB/s\n", mr * 1e3, double(size) / mr / 1e6);
    std::printf("ratio ours/liblzma: median %.3f\n", median(ratio));
    std::printf("memory: ours %zu heap bytes of %u; liblzma decoder %llu bytes\n", heap_used, BOOT_HEAP_SIZE,
                static_cast<unsigned long long>(their_memory));
    return 0;
}
