// Device-tree source to blob, through the dtc program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Compiles dts text; an empty result (and a test failure) when dtc fails.
std::vector<std::uint8_t> compile_dts(const std::string& source,
                                      const std::string& dtc_options = "");
