// RAM start check without a device-tree reader: the guess stands.
#include "boot_registers.h"

extern "C" std::uint32_t reconcile_memory_start(std::uint32_t guess, const void*)
{
    return guess;
}
