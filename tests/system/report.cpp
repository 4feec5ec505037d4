/*
 * Turns the console text of a QEMU run into key/value pairs and collects the facts tests compare
 * them with: a file's CRC-32 and size, an ELF's symbols, a payload's size word. run_kernel chains
 * the process run and the parser; expect_complete_run then judges the result. The functions share
 * no state.
 */
#include "report.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "process.h"

namespace systest {

Report parse_report(const std::string& output)
{
    Report report;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "report=begin") {
            // A second begin line, even after a finished report, drops the values gathered so far,
            // so the last report in the output wins.
            report = Report{};
            report.begun = true;
            continue;
        }
        if (!report.begun || report.complete)
            continue;
        if (line == "report=end") {
            report.complete = true;
            continue;
        }
        // Only the first '=' splits: "chosen.bootargs=dtb=x" gives the value "dtb=x". A repeated
        // key keeps its last value.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            report.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

std::string report_value(const Report& report, const std::string& key)
{
    const auto it = report.values.find(key);
    return it == report.values.end() ? "(missing)" : it->second;
}

KernelRun run_kernel(const std::vector<std::string>& args, const std::vector<ScriptStep>& script,
                     int timeout_ms)
{
    KernelRun k;
    k.run = run_process(args, script, timeout_ms);
    // Parsed even after a timeout, so a partial report can be inspected.
    k.report = parse_report(k.run.output);
    return k;
}

void expect_complete_run(const KernelRun& k)
{
    ASSERT_FALSE(k.run.timed_out) << "QEMU did not end within the time limit";
    ASSERT_TRUE(k.report.complete) << "no complete report from the test kernel";
    EXPECT_TRUE(k.run.exited && k.run.exit_code == 0) << "exit code " << k.run.exit_code;
}

std::string hex32(std::uint32_t value)
{
    // "0x", eight digits and the terminating NUL make 11.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::optional<FileDigest> file_digest(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    FileDigest digest;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually comes up short and fails the stream, yet its bytes still count;
        // hence gcount, not the buffer size.
        const auto got = std::size_t(in.gcount());
        digest.crc32 =
            lzma_crc32(reinterpret_cast<const std::uint8_t*>(buffer.data()), got, digest.crc32);
        digest.size += std::uint32_t(got);
    }
    return digest;
}

std::map<std::string, std::uint32_t> read_symbols(const std::string& elf)
{
    std::map<std::string, std::uint32_t> symbols;
    const RunResult nm = run_process({"arm-none-eabi-nm", elf}, {}, 30000);
    if (!nm.exited || nm.exit_code != 0)
        return symbols;
    std::istringstream lines(nm.output);
    std::string value, type, name;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // Undefined symbols have no value column ("U name"), so the third extraction fails and
        // they are skipped.
        if (fields >> value >> type >> name)
            symbols[name] = std::uint32_t(std::stoul(value, nullptr, 16));
    }
    return symbols;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::uint32_t payload_size_word(const std::string& image, std::uint32_t payload_end)
{
    std::ifstream in(image, std::ios::binary);
    in.seekg(payload_end - 4);
    // Zeroed so that an unreadable file yields 0.
    unsigned char w[4] = {};
    in.read(reinterpret_cast<char*>(w), 4);
    // Bytes 00 10 02 00 give 0x00021000, whatever the host's byte order.
    return std::uint32_t(w[0]) | std::uint32_t(w[1]) << 8 | std::uint32_t(w[2]) << 16 |
           std::uint32_t(w[3]) << 24;
}

}  // namespace systest
