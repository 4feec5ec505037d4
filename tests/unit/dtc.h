// Device-tree source to blob and back, through the dtc program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Compiles dts text; an empty result (and a test failure) when dtc fails.
std::vector<std::uint8_t> compile_dts(const std::string& source,
                                      const std::string& dtc_options = "");

// dtc's source text for a blob; empty (and a test failure) when dtc rejects it.
std::string decompile_dtb(const void* blob, std::size_t size);
// The same for the first totalsize bytes of a blob held in a vector.
std::string decompile_dtb(const std::vector<std::uint8_t>& blob);
