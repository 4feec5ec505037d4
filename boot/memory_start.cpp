// RAM start check: the start-up code guesses the RAM start from its own
// address; the boot loader's device tree confirms the guess or replaces it
// with the lowest memory bank, aligned up to 2 MiB.
//
// Runs before the Global offset table is corrected: no writable statics, and
// only libfdt's read-only calls, which keep to the stack as well.
#include "boot_registers.h"
#include "byte_order.h"
#include "memory_start.h"

#include "libfdt.h"

namespace {

constexpr std::uint32_t DEVICE_TREE_MAGIC = 0xD00DFEED;
constexpr std::uint32_t RAM_START_ALIGN = 0x200000;   // 2 MiB
constexpr std::uint32_t NO_BANK = 0xFFFFFFFF;
constexpr int CELL_BYTES = 4;
constexpr std::uint32_t MAX_CELLS = 2;

// "memory" with its NUL.
constexpr char MEMORY_TYPE[] = "memory";
constexpr int MEMORY_TYPE_BYTES = sizeof(MEMORY_TYPE);

// "device_type" is "memory" as a NUL-terminated string; the terminator must
// lie inside the value, so the comparison never reads past it.
bool is_memory_node(const void* tree, int node)
{
    int length;
    const auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", &length));
    if (type == nullptr || length < MEMORY_TYPE_BYTES)
        return false;
    for (int i = 0; i < MEMORY_TYPE_BYTES; ++i)
        if (type[i] != MEMORY_TYPE[i])
            return false;
    return true;
}

struct Bank {
    std::uint32_t address_high;
    std::uint32_t base;
    std::uint64_t size;
};

Bank read_bank(const std::uint8_t* entry, std::uint32_t address_cells, std::uint32_t size_cells)
{
    Bank bank{0, 0, 0};
    if (address_cells == 2) {
        bank.address_high = load_be32(entry);
        entry += CELL_BYTES;
    }
    bank.base = load_be32(entry);
    entry += CELL_BYTES;
    bank.size = load_be32(entry);
    if (size_cells == 2)
        bank.size = bank.size << 32 | load_be32(entry + CELL_BYTES);
    return bank;
}

}  // namespace

extern "C" {

std::uint32_t root_cell_count(const void* tree, const char* name)
{
    const int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int length;
    const void* value = fdt_getprop(tree, root, name, &length);
    if (value == nullptr || length < CELL_BYTES)
        return 1;
    return load_be32(static_cast<const std::uint8_t*>(value));
}

std::uint32_t reconcile_memory_start(std::uint32_t guess, const void* tree)
{
    if (tree == nullptr || load_be32(static_cast<const std::uint8_t*>(tree)) != DEVICE_TREE_MAGIC)
        return guess;

    const std::uint32_t address_cells = root_cell_count(tree, "#address-cells");
    const std::uint32_t size_cells = root_cell_count(tree, "#size-cells");
    if (address_cells == 0 || address_cells > MAX_CELLS || size_cells == 0 ||
        size_cells > MAX_CELLS)
        return guess;
    const int entry_bytes = int(address_cells + size_cells) * CELL_BYTES;

    std::uint32_t lowest = NO_BANK;
    for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
         node = fdt_next_node(tree, node, nullptr)) {
        if (!is_memory_node(tree, node))
            continue;
        // "orvel,usable-memory" replaces "reg" whenever it is present, even
        // when it is too short to hold an entry.
        int length;
        const void* value = fdt_getprop(tree, node, "orvel,usable-memory", &length);
        if (value == nullptr)
            value = fdt_getprop(tree, node, "reg", &length);
        if (value == nullptr)
            continue;

        // Whole cells only; a trailing partial entry is ignored.
        const auto* entry = static_cast<const std::uint8_t*>(value);
        for (int left = length / CELL_BYTES * CELL_BYTES; left >= entry_bytes;
             left -= entry_bytes, entry += entry_bytes) {
            const Bank bank = read_bank(entry, address_cells, size_cells);
            if (bank.size == 0 || bank.address_high != 0)
                continue;   // empty, or above 4 GiB
            if (bank.base <= guess && guess < bank.base + bank.size)
                return guess;
            if (bank.base < lowest)
                lowest = bank.base;
        }
    }
    if (lowest == NO_BANK)
        return guess;
    return ((lowest - 1) | (RAM_START_ALIGN - 1)) + 1;
}

}
