// RAM start check helpers (see memory_start.cpp).
#pragma once

#include <cstdint>

extern "C" {
// The root node's "#address-cells" or "#size-cells": its first cell, or 1
// when the property is missing or shorter than one cell.
std::uint32_t root_cell_count(const void* tree, const char* name);
}
