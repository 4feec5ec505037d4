// Processor registers the stub reads. The image reads the hardware; host
// tests link their own definitions.
#pragma once

#include <cstdint>

extern "C" {
std::uint32_t cpu_read_cpsr();
std::uint32_t cpu_read_sctlr();
std::uint32_t cpu_read_hsctlr();
std::uint32_t cpu_read_id_mmfr0();
}
