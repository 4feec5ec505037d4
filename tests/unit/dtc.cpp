/*
 * Runs the external dtc program in either direction. A call writes its input to a uniquely named
 * temporary file, starts dtc through the shell, reads the output file, whose name is the input
 * name plus a suffix, and removes both. Problems are reported as non-fatal GoogleTest failures, so
 * the caller continues with an empty result. The vector overload trims the blob and calls the
 * pointer one.
 */
#include "dtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

std::vector<std::uint8_t> compile_dts(const std::string& source, const std::string& dtc_options)
{
    char dts_path[] = "/tmp/fdt-test-XXXXXX.dts";
    // The 4 is the length of the ".dts" that mkstemps keeps after the replaced X's.
    const int fd = mkstemps(dts_path, 4);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file";
        return {};
    }
    const bool written = write(fd, source.data(), source.size()) == ssize_t(source.size());
    close(fd);
    const std::string dtb_path = std::string(dts_path) + ".dtb";
    const std::string command = std::string(DTC_EXECUTABLE) + " -q -I dts -O dtb " +
                                dtc_options + " -o " + dtb_path + " " + dts_path;
    // A short write skips dtc and takes the same failure path as a refused source.
    const int status = written ? std::system(command.c_str()) : -1;
    std::vector<std::uint8_t> blob;
    if (status == 0) {
        std::ifstream in(dtb_path, std::ios::binary);
        blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        ADD_FAILURE() << "dtc failed on:\n" << source;
    }
    unlink(dts_path);
    unlink(dtb_path.c_str());
    return blob;
}

std::string decompile_dtb(const void* blob, std::size_t size)
{
    char dtb_path[] = "/tmp/fdt-test-XXXXXX.dtb";
    const int fd = mkstemps(dtb_path, 4);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file";
        return {};
    }
    const bool written = write(fd, blob, size) == ssize_t(size);
    close(fd);
    const std::string dts_path = std::string(dtb_path) + ".dts";
    const std::string command = std::string(DTC_EXECUTABLE) + " -q -I dtb -O dts -o " + dts_path +
                                " " + dtb_path;
    const int status = written ? std::system(command.c_str()) : -1;
    std::string text;
    if (status == 0) {
        std::ifstream in(dts_path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        ADD_FAILURE() << "dtc rejected a blob of " << size << " bytes";
    }
    unlink(dtb_path);
    unlink(dts_path.c_str());
    return text;
}

std::string decompile_dtb(const std::vector<std::uint8_t>& blob)
{
    std::size_t size = blob.size();
    if (size >= 8) {
        // totalsize is big-endian at offset 4: bytes 00 00 01 00 give 256, so a 4096-byte vector
        // is cut to 256 bytes.
        const std::size_t total = std::size_t(blob[4]) << 24 | std::size_t(blob[5]) << 16 |
                                  std::size_t(blob[6]) << 8 | blob[7];
        size = std::min(size, total);
    }
    return decompile_dtb(blob.data(), size);
}
