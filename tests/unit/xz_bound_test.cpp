// The output is bounded by the Packed payload's size word: a guard page right
// after the bound catches any write past it.
#include <sys/mman.h>
#include <unistd.h>

#include "tests/unit/xz_test_support.h"

namespace {

// `size` bytes of writable memory that end exactly at an inaccessible page.
class GuardedOutput {
public:
    explicit GuardedOutput(std::size_t size)
    {
        page_ = std::size_t(sysconf(_SC_PAGESIZE));
        span_ = (size + page_ - 1) / page_ * page_ + page_;
        void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<std::uint8_t*>(m);
        EXPECT_EQ(mprotect(base_ + span_ - page_, page_, PROT_NONE), 0);
        start_ = base_ + span_ - page_ - size;
    }
    ~GuardedOutput() { munmap(base_, span_); }
    std::uint8_t* data() { return start_; }

private:
    std::size_t page_, span_;
    std::uint8_t* base_;
    std::uint8_t* start_;
};

struct BoundCase {
    const char* name;
    Bytes (*data)();
    const char* args;
    bool filtered;   // a failed ARM block leaves its last words unconverted
};

Bytes lzma_data() { return text_data(50000, 31); }           // LZMA chunks
Bytes stored_data() { return random_data(50000, 32); }       // uncompressed chunks
Bytes arm_data() { return arm_code_data(50000, 33); }
Bytes run_data() { return Bytes(50000, 0x5A); }             // one long match

const BoundCase bound_cases[] = {
    {"lzma", lzma_data, "--check=crc32", false},
    {"stored", stored_data, "--check=crc32", false},
    {"arm", arm_data, "--check=crc32 --arm --lzma2=preset=6", true},
    {"long_match", run_data, "--check=none", false},
    {"blocks", lzma_data, "--check=crc32 --block-size=8192", false},
};

class OutputBound : public HeapFixture, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(OutputBound, SizeWordBoundsTheOutput)
{
    const BoundCase& c = GetParam();
    Bytes data = c.data();
    Bytes stream = xz_compress(data, c.args);
    const std::uint32_t n = std::uint32_t(data.size());
    for (std::uint32_t size : {n, n - 1, n - 4, n / 2, 8192u, 1u, 0u}) {
        GuardedOutput out(size);
        FrontEndResult r = run_front_end(with_size_word(stream, size), out.data());
        if (size == n) {
            EXPECT_EQ(r.status, 0) << r.message;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.data()));
        } else {
            EXPECT_EQ(r.status, -1) << "size word " << size;
            EXPECT_EQ(r.message, MSG_CORRUPT) << "size word " << size;
            // The bound may fall inside a match: every byte before it is written.
            if (!c.filtered) {
                EXPECT_TRUE(std::equal(data.begin(), data.begin() + size, out.data()))
                    << "bytes before the bound, size word " << size;
            }
        }
    }
    // A larger size word is accepted: fewer bytes than it names is fine.
    GuardedOutput big(n + 100);
    FrontEndResult r = run_front_end(with_size_word(stream, n + 100), big.data());
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), big.data()));
}

INSTANTIATE_TEST_SUITE_P(, OutputBound, ::testing::ValuesIn(bound_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using FrontEnd = HeapFixture;

TEST_F(FrontEnd, InputShorterThanTheSizeWordIsCorrupt)
{
    GuardedOutput out(0);
    for (std::size_t n = 0; n < 4; ++n) {
        Bytes payload(n, 0xFD);
        EXPECT_EQ(run_front_end(payload, out.data()).message, MSG_CORRUPT);
    }
}

}  // namespace
