// Device-tree source to blob and back, through the dtc program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Compiles dts text; an empty result (and a test failure) when dtc fails.
std::vector<std::uint8_t> compile_dts(const std::string& source,
                                      const std::string& dtc_options = "");

// Decompiles the first totalsize bytes of a blob to dts text; an empty result
// (and a test failure) when dtc rejects the blob.
std::string decompile_dtb(const std::vector<std::uint8_t>& blob);
