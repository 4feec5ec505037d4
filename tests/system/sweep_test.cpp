// Corruption sweep under QEMU: one damaged byte (or a damaged size word) per
// case in the payload of an image whose kernel has both an LZMA chunk and a
// stored one. Each case ends either with the kernel entered and its checksum
// right, or parked in halt_loop (PC read through the QEMU monitor) with the
// framed message of the semihosting build and the RAM after the kernel's
// declared end as the shim filled it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process.h"
#include "qemu.h"
#include "report.h"

#include "kernel_limit.h"

namespace systest {
namespace {

const std::string TARGET = SYSTEM_TARGET_DIR;
const std::string TREES = SYSTEM_TREE_DIR;
const std::string IMAGE = "sweep-semihost";
const std::string KERNEL = TARGET + "/tests/test-kernel-sweep.bin";
constexpr int RUN_TIMEOUT_MS = 30000;
constexpr int HALT_WAIT_MS = 300;            // from the message's end to the monitor
constexpr std::uint32_t CHECKED_BYTES = 0x10000;   // after the declared end

// Places in the Packed payload, found by walking the XZ stream.
struct PayloadMap {
    std::uint32_t block_header = 12;
    std::vector<std::uint32_t> chunks;   // offsets of the LZMA2 control bytes
    std::vector<bool> stored;            // chunk i is uncompressed
    std::vector<std::uint32_t> data;     // offset of chunk i's first data byte
    std::vector<std::uint32_t> data_size;
    std::uint32_t end_marker = 0;
    std::uint32_t check = 0;
    std::uint32_t index = 0;
    std::uint32_t footer = 0;
    std::uint32_t size_word = 0;
};

bool map_payload(const std::vector<std::uint8_t>& p, PayloadMap& m)
{
    if (p.size() < 64)
        return false;
    m.size_word = std::uint32_t(p.size() - 4);
    m.footer = m.size_word - 12;
    std::uint32_t at = m.block_header + (p[m.block_header] + 1) * 4;
    while (at < m.footer && p[at] != 0) {
        const std::uint8_t c = p[at];
        const std::uint32_t second = std::uint32_t(p[at + 1]) << 8 | p[at + 2];
        m.chunks.push_back(at);
        if (c == 1 || c == 2) {
            m.stored.push_back(true);
            m.data.push_back(at + 3);
            m.data_size.push_back(second + 1);
        } else if (c >= 0x80) {
            const std::uint32_t header = c >= 0xC0 ? 6 : 5;
            m.stored.push_back(false);
            m.data.push_back(at + header);
            m.data_size.push_back((std::uint32_t(p[at + 3]) << 8 | p[at + 4]) + 1);
        } else {
            return false;
        }
        at = m.data.back() + m.data_size.back();
    }
    m.end_marker = at;
    m.check = (at + 1 + 3) & ~3u;
    m.index = m.check + 4;
    return m.index < m.footer && m.chunks.size() >= 2;
}

// The first chunk is LZMA, a later one stored (sweep-filler.py).
std::uint32_t lzma_chunk(const PayloadMap&) { return 0; }
std::uint32_t stored_chunk(const PayloadMap& m)
{
    return std::uint32_t(std::find(m.stored.begin(), m.stored.end(), true) - m.stored.begin());
}

enum class Outcome { ENTERED, HALTED };

const char* const CORRUPT = "XZ-compressed data is corrupt";
const char* const BAD_MAGIC = "Input is not in the XZ format (wrong magic bytes)";
const char* const UNSUPPORTED =
    "Input was encoded with settings that are not supported by this XZ decoder";

// A damaged byte: payload offset from the map, XORed with `mask`; or, with
// `where` null, the size word set to `size_word(kernel size)`.
struct SweepCase {
    const char* name;
    std::uint32_t (*where)(const PayloadMap&);
    std::uint8_t mask;
    std::uint32_t (*size_word)(std::uint32_t kernel_size);
    Outcome outcome;
    const char* message;   // HALTED: the halt message
    bool handover = false;   // entered at firmware_handover_entry, as the UEFI stub does
};

using M = const PayloadMap&;
const SweepCase SWEEP_CASES[] = {
    // Stream header: magic, flags (check type), CRC32.
    {"HeaderMagic", [](M) { return 0u; }, 0x01, nullptr, Outcome::HALTED, BAD_MAGIC},
    {"HeaderFlags", [](M) { return 7u; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"HeaderCrc", [](M) { return 8u; }, 0x80, nullptr, Outcome::HALTED, CORRUPT},
    // Block header: size, flags, ARM filter id, LZMA2 dictionary, padding, CRC32.
    {"BlockSize", [](M m) { return m.block_header; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"BlockFlags", [](M m) { return m.block_header + 1; }, 0x40, nullptr, Outcome::HALTED,
     CORRUPT},
    {"BlockFilter", [](M m) { return m.block_header + 2; }, 0x01, nullptr, Outcome::HALTED,
     CORRUPT},
    {"BlockDictionary", [](M m) { return m.block_header + 6; }, 0x01, nullptr, Outcome::HALTED,
     CORRUPT},
    {"BlockPadding", [](M m) { return m.block_header + 7; }, 0x01, nullptr, Outcome::HALTED,
     CORRUPT},
    {"BlockCrc", [](M m) { return m.block_header + 8; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    // LZMA2 chunks: the first control byte, its sizes and properties, its
    // range coder's bytes, the data; a later (stored) chunk's control byte
    // and data; the end marker.
    {"FirstControl", [](M m) { return m.chunks[lzma_chunk(m)]; }, 0x20, nullptr, Outcome::HALTED,
     CORRUPT},
    {"FirstUnpackedSize", [](M m) { return m.chunks[lzma_chunk(m)] + 2; }, 0x01, nullptr,
     Outcome::HALTED, CORRUPT},
    {"FirstPackedSize", [](M m) { return m.chunks[lzma_chunk(m)] + 4; }, 0x01, nullptr,
     Outcome::HALTED, CORRUPT},
    {"FirstProperties", [](M m) { return m.chunks[lzma_chunk(m)] + 5; }, 0x01, nullptr,
     Outcome::HALTED, CORRUPT},
    // The range coder's first byte is shifted out unread.
    {"RangeCoderFirst", [](M m) { return m.data[lzma_chunk(m)]; }, 0x01, nullptr,
     Outcome::ENTERED, nullptr},
    {"RangeCoderInit", [](M m) { return m.data[lzma_chunk(m)] + 1; }, 0x01, nullptr,
     Outcome::HALTED, CORRUPT},
    {"LzmaDataStart", [](M m) { return m.data[lzma_chunk(m)] + 16; }, 0x01, nullptr,
     Outcome::HALTED, CORRUPT},
    {"LzmaDataMiddle", [](M m) { return m.data[lzma_chunk(m)] + m.data_size[lzma_chunk(m)] / 2; },
     0x10, nullptr, Outcome::HALTED, CORRUPT},
    {"LzmaDataLast", [](M m) { return m.data[lzma_chunk(m)] + m.data_size[lzma_chunk(m)] - 1; },
     0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"LaterControl", [](M m) { return m.chunks[stored_chunk(m)]; }, 0x80, nullptr,
     Outcome::HALTED, CORRUPT},
    {"LaterSize", [](M m) { return m.chunks[stored_chunk(m)] + 1; }, 0x01, nullptr,
     Outcome::HALTED, CORRUPT},
    {"StoredData", [](M m) { return m.data[stored_chunk(m)] + m.data_size[stored_chunk(m)] / 2; },
     0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"EndMarker", [](M m) { return m.end_marker; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    // Block check (CRC32 of the unpacked data), index, stream footer.
    {"Check", [](M m) { return m.check; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"IndexIndicator", [](M m) { return m.index; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"IndexCount", [](M m) { return m.index + 1; }, 0x02, nullptr, Outcome::HALTED, CORRUPT},
    {"IndexUnpadded", [](M m) { return m.index + 2; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"IndexCrc", [](M m) { return m.footer - 1; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"FooterCrc", [](M m) { return m.footer; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"FooterBackward", [](M m) { return m.footer + 4; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"FooterFlags", [](M m) { return m.footer + 9; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    {"FooterMagic", [](M m) { return m.footer + 10; }, 0x01, nullptr, Outcome::HALTED, CORRUPT},
    // The unpacked-size word.
    {"SizeZero", nullptr, 0, [](std::uint32_t) { return 0u; }, Outcome::HALTED, CORRUPT},
    {"SizeShort", nullptr, 0, [](std::uint32_t k) { return k - 1; }, Outcome::HALTED, CORRUPT},
    {"SizeLong", nullptr, 0, [](std::uint32_t k) { return k + 1; }, Outcome::ENTERED, nullptr},
    {"SizeAtLimit", nullptr, 0, [](std::uint32_t) { return std::uint32_t(UNPACKED_KERNEL_LIMIT); },
     Outcome::ENTERED, nullptr},
    {"SizeOverLimit", nullptr, 0,
     [](std::uint32_t) { return std::uint32_t(UNPACKED_KERNEL_LIMIT) + 1; }, Outcome::HALTED,
     CORRUPT},
    {"SizeHuge", nullptr, 0, [](std::uint32_t) { return 0x1DF00000u; }, Outcome::HALTED,
     CORRUPT},
    {"SizeAllOnes", nullptr, 0, [](std::uint32_t) { return 0xFFFFFFFFu; }, Outcome::HALTED,
     CORRUPT},
    // The UEFI road checks the size word too: the decoder would write past
    // the 32 MiB kernel reservation.
    {"HandoverSizeOverLimit", nullptr, 0,
     [](std::uint32_t) { return std::uint32_t(UNPACKED_KERNEL_LIMIT) + 1; }, Outcome::HALTED,
     CORRUPT, true},
    {"HandoverSizeAllOnes", nullptr, 0, [](std::uint32_t) { return 0xFFFFFFFFu; },
     Outcome::HALTED, CORRUPT, true},
    {"HandoverSizeAtLimit", nullptr, 0,
     [](std::uint32_t) { return std::uint32_t(UNPACKED_KERNEL_LIMIT); }, Outcome::ENTERED, nullptr,
     true},
};

std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// A temporary file name, removed when the scope ends.
struct TempFile {
    std::string path;
    explicit TempFile(const char* suffix)
    {
        std::string name = "/tmp/sweep-XXXXXX" + std::string(suffix);
        const int fd = mkstemps(name.data(), int(std::string(suffix).size()));
        if (fd >= 0) {
            close(fd);
            path = name;
        }
    }
    ~TempFile()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class Corrupt : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Corrupt, EntersOrHalts)
{
    const SweepCase& c = GetParam();
    const auto symbols = read_symbols(TARGET + "/images/" + IMAGE + ".elf");
    std::vector<std::uint8_t> image = read_file(TARGET + "/images/" + IMAGE + ".bin");
    const auto kernel = file_digest(KERNEL);
    ASSERT_TRUE(kernel && !image.empty() && symbols.count("payload_start") &&
                symbols.count("payload_end") && symbols.count("halt_loop"))
        << "sweep image or kernel not built";
    const std::uint32_t start = symbols.at("payload_start");
    const std::uint32_t end = symbols.at("payload_end");
    ASSERT_LE(end, image.size());
    const std::vector<std::uint8_t> payload(image.begin() + start, image.begin() + end);
    PayloadMap map;
    ASSERT_TRUE(map_payload(payload, map)) << "payload is not one block with two chunks or more";
    ASSERT_FALSE(map.stored[lzma_chunk(map)]) << "the first chunk is not LZMA";
    ASSERT_LT(stored_chunk(map), map.chunks.size()) << "no stored chunk";
    ASSERT_EQ(le32(&payload[map.size_word]), kernel->size);

    std::uint32_t declared = kernel->size;
    if (c.where) {
        const std::uint32_t at = c.where(map);
        ASSERT_LT(at, map.size_word);
        image[start + at] ^= c.mask;
    } else {
        declared = c.size_word(kernel->size);
        for (int i = 0; i < 4; ++i)
            image[start + map.size_word + i] = std::uint8_t(declared >> (8 * i));
    }
    const TempFile damaged(".bin");
    const TempFile memory(".ram");
    ASSERT_TRUE(!damaged.path.empty() && !memory.path.empty() && write_file(damaged.path, image));

    const std::string tree = TREES + "/virt-512m.dtb";
    const auto tree_digest = file_digest(tree);
    ASSERT_TRUE(tree_digest);
    ShimOrders orders{.mode = MODE_SVC, .entry = HIGH_LOAD, .r0 = 0, .r1 = SHIM_MACHINE,
                      .r2 = VIRT_SHIM.tree, .load = HIGH_LOAD,
                      .image_size = std::uint32_t(image.size())};
    if (c.handover) {
        ASSERT_TRUE(symbols.count("firmware_handover_entry"));
        hand_over(orders, VIRT_SHIM, symbols.at("firmware_handover_entry"), HIGH_DESTINATION,
                  tree_digest->size);
    }
    std::vector<std::string> args = qemu_command(VIRT, "cortex-a15", VIRT_RAM_SIZE);
    add_loader_file(args, damaged.path, VIRT_SHIM.staging);
    add_loader_file(args, tree, VIRT_SHIM.tree);
    add_shim(args, TARGET, VIRT_SHIM, orders);
    // Bytes past what the decoder may write: from the lesser of the declared
    // and the real size on.
    const std::uint32_t checked = HIGH_DESTINATION + std::min(declared, kernel->size);
    std::vector<ScriptStep> script;
    if (c.outcome == Outcome::HALTED) {
        // The wait runs from the message's end: a few instructions remain.
        script = halt_registers_script("System halted", HALT_WAIT_MS);
        script.push_back({"(qemu) ", "pmemsave " + hex32(checked) + " " + hex32(CHECKED_BYTES) +
                                         " \"" + memory.path + "\"\n"});
        script.push_back({"(qemu) ", "quit\n"});
    }
    const RunResult run = run_process(args, script, RUN_TIMEOUT_MS);
    const OutputOnFailure show{"damaged image " + damaged.path, &run};
    ASSERT_FALSE(run.timed_out) << "neither entered nor halted within the time limit";

    const Report report = parse_report(run.output);
    if (c.outcome == Outcome::ENTERED) {
        ASSERT_TRUE(report.complete) << "kernel not entered";
        EXPECT_EQ(report.values.at("image.start"), hex32(HIGH_DESTINATION));
        EXPECT_EQ(report.values.at("image.crc32"), hex32(kernel->crc32));
        return;
    }
    EXPECT_FALSE(report.begun) << "kernel entered";
    ASSERT_EQ(run.steps_done, script.size()) << "the monitor dialogue did not finish";
    EXPECT_NE(run.output.find(std::string("\n\n") + c.message + "\n\n -- System halted"),
              std::string::npos)
        << "framed halt message";
    std::uint32_t pc = 0;
    ASSERT_TRUE(program_counter(run.output, pc));
    EXPECT_EQ(hex32(pc), hex32(HIGH_LOAD + symbols.at("halt_loop"))) << "not parked in halt_loop";
    const std::vector<std::uint8_t> ram = read_file(memory.path);
    ASSERT_EQ(ram.size(), CHECKED_BYTES) << "pmemsave";
    for (std::uint32_t i = 0; i < CHECKED_BYTES; ++i) {
        const std::uint32_t address = checked + i;
        ASSERT_EQ(int(ram[i]), int(std::uint8_t(SHIM_FILL >> 8 * (address & 3))))
            << "written at " << hex32(address);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, Corrupt, ::testing::ValuesIn(SWEEP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
