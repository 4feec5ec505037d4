// Reads a whole file into memory, for the host tools.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Appends the bytes of the file at `path`; false when it cannot be opened or
// a read fails.
inline bool read_file(const char* path, std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        bytes.reserve(std::size_t(st.st_size));
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}
