// XZ decoding speed: the boot decoder (xz_unpack_single_call, output as the
// dictionary, 64 KiB Boot heap) against liblzma's single-call decoder
// (lzma_stream_buffer_decode), alternated in one process on one payload.
// Times are the process's CPU time, which waits for a CPU on a loaded machine
// do not inflate, with user and system time apart (liblzma's system time is
// the faulting in of the dictionary it allocates per call).
//
//   xz_bench PAYLOAD [ROUNDS]     timed comparison
//   xz_bench --ours-only PAYLOAD  one run of ours (for callgrind)
//   xz_bench --liblzma-only PAYLOAD  one run of liblzma (for callgrind)
#include <lzma.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_heap.h"
#include "payload.h"
#include "tools/read_file.h"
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

// Seconds of CPU time of one call: in all, in user mode, in the kernel.
struct Times {
    double cpu, user, sys;
};

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

Times timed(void (*f)(void*), void* arg)
{
    timespec c0, c1;
    rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    f(arg);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    getrusage(RUSAGE_SELF, &r1);
    return {double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9,
            seconds(r1.ru_utime) - seconds(r0.ru_utime), seconds(r1.ru_stime) - seconds(r0.ru_stime)};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// The runs of one decoder, in milliseconds of CPU time.
struct Runs {
    std::vector<double> cpu, user, sys;

    void add(const Times& t)
    {
        cpu.push_back(t.cpu * 1e3);
        user.push_back(t.user * 1e3);
        sys.push_back(t.sys * 1e3);
    }
};

void print_runs(const char* name, const Runs& r, std::size_t size)
{
    std::printf("%-8s CPU min %.1f median %.1f ms, user min %.1f median %.1f, sys min %.1f median %.1f (%.1f MB/s)\n",
                name, minimum(r.cpu), median(r.cpu), minimum(r.user), median(r.user), minimum(r.sys), median(r.sys),
                double(size) / median(r.cpu) / 1e3);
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
    std::vector<std::uint8_t> payload;
    if (!read_file(argv[arg], payload))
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
    Runs t_ours, t_ref;
    std::vector<double> ratio;
    for (int i = 0; i < rounds; ++i) {
        Times a = timed([](void* p) { auto* j = static_cast<Job*>(p); run_ours(*j->payload, j->out); }, &job);
        Times b = timed([](void* p) { auto* j = static_cast<Job*>(p); run_liblzma(*j->payload, j->out, j->size); }, &ref);
        t_ours.add(a);
        t_ref.add(b);
        ratio.push_back(a.cpu / b.cpu);
    }

    lzma_options_lzma lz{};
    lzma_lzma_preset(&lz, 9);
    lz.dict_size = 32u << 20;
    lzma_filter filters[] = {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint64_t their_memory = lzma_raw_decoder_memusage(filters);

    std::printf("payload: %zu bytes packed, %zu bytes unpacked (%.1f%%), %d rounds\n", payload.size(), size,
                100.0 * double(payload.size()) / double(size), rounds);
    print_runs("ours:", t_ours, size);
    print_runs("liblzma:", t_ref, size);
    // The minimum's ratio compares each decoder's best run; the median is
    // that of the ratios of a run of ours and the liblzma run after it.
    std::printf("ratio ours/liblzma: min %.3f median %.3f\n", minimum(t_ours.cpu) / minimum(t_ref.cpu), median(ratio));
    std::printf("memory: ours %zu heap bytes of %u; liblzma decoder %llu bytes\n", heap_used, BOOT_HEAP_SIZE,
                static_cast<unsigned long long>(their_memory));
    return 0;
}
