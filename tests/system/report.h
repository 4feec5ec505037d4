// The test kernel's report and the facts a test compares it with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace systest {

// "key=value" lines between "report=begin" and "report=end".
struct Report {
    std::map<std::string, std::string> values;
    bool begun = false;
    bool complete = false;     // "report=end" seen
};

Report parse_report(const std::string& output);

// The value of `key`, or "(missing)".
std::string report_value(const Report& report, const std::string& key);

// A run of QEMU that boots the test kernel, and the report it printed.
struct KernelRun {
    RunResult run;
    Report report;
};
KernelRun run_kernel(const std::vector<std::string>& args, const std::vector<ScriptStep>& script,
                     int timeout_ms);
// Fails the current test (fatally) when QEMU ran into the time limit or the
// report is incomplete, and (not fatally) when QEMU did not exit with 0.
// Call it as ASSERT_NO_FATAL_FAILURE(expect_complete_run(k)).
void expect_complete_run(const KernelRun& k);

// "0x%08x", the kernel's number format.
std::string hex32(std::uint32_t value);

// CRC-32 and size of a file, the values the kernel reports for its image.
struct FileDigest {
    std::uint32_t size = 0;
    std::uint32_t crc32 = 0;
};
std::optional<FileDigest> file_digest(const std::string& path);

// Symbol values of an ELF file (arm-none-eabi-nm); empty when nm fails.
std::map<std::string, std::uint32_t> read_symbols(const std::string& elf);

bool file_exists(const std::string& path);

// The Packed payload's size word, read from the image file: the four bytes
// before `payload_end`, little-endian.
std::uint32_t payload_size_word(const std::string& image, std::uint32_t payload_end);

}  // namespace systest
