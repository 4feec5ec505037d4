// Register contracts between the pieces of the boot program.
//
// Handover registers (UEFI stub -> firmware_handover_entry, never returns):
//   r0 = Kernel destination (2 MiB-aligned base + 0x8000)
//   r1 = device-tree address, r2 = device-tree size in bytes
//
// Kernel boot registers (jump_to_kernel -> kernel):
//   r0 = 0, r1 = machine number (0xFFFFFFFF under UEFI),
//   r2 = boot-tag list or device-tree address;
//   MMU and data cache off.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KERNEL_RAM_OFFSET = 0x8000;      // destination - RAM start
inline constexpr std::uint32_t UEFI_MACHINE_NUMBER = 0xFFFFFFFF;

extern "C" {
[[noreturn]] void firmware_handover_entry(std::uint32_t kernel_destination,
                                          const void* device_tree,
                                          std::uint32_t device_tree_size);

// RAM start check (runs before the Global offset table is corrected).
std::uint32_t reconcile_memory_start(std::uint32_t guess, const void* tree);

// Unpack driver; returns only when the kernel is unpacked.
void unpack_kernel_image(std::uint32_t output, std::uint32_t heap_start,
                         std::uint32_t heap_end, std::uint32_t machine_number);

[[noreturn]] void halt_with_message(const char* message);
[[noreturn]] void report_division_by_zero();
[[noreturn]] void report_stack_corruption();
[[noreturn]] void report_buffer_overflow(const char* routine);

void boot_write_char(char c);
}
