// Files named on the command line ("dtb=..."), read from the volume the image
// was loaded from and joined, in the order named, into one run of pages.
// The search works on the UTF-16 load options themselves: quotes mean
// nothing, and the command line's length limit does not apply.
#include "uefi/files.h"

#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/stub.h"

namespace {

constexpr std::uint32_t NAME_UNITS_MAX = 255;   // and a NUL
constexpr std::uint32_t FILE_INFO_BUFFER_SIZE = sizeof(EFI_FILE_INFO) + 2 * (NAME_UNITS_MAX + 1);
static_assert(FILE_INFO_BUFFER_SIZE == 592);
constexpr std::uint64_t TOTAL_LIMIT = 0xFFFFFFFF;

// The loaded bytes so far: one page run, or address 0 while empty.
struct FileBlock {
    std::uint32_t address;
    std::uint32_t total;
};

std::uint64_t rounded_to_pages(std::uint64_t bytes)
{
    return (bytes + EFI_PAGE_SIZE - 1) & ~std::uint64_t(EFI_PAGE_SIZE - 1);
}

bool name_separator(CHAR16 unit) { return unit == u'\\' || unit == u'/'; }

// Room for new_total bytes below the soft limit when it is the lower one,
// else (or when that runs out) below the hard limit.
EFI_STATUS allocate_block(std::uint32_t new_total, std::uint32_t* address,
                          std::uint32_t soft_limit, std::uint32_t hard_limit)
{
    if (soft_limit < hard_limit) {
        const EFI_STATUS status = alloc_pages_below(new_total, address, soft_limit);
        if (status != EFI_OUT_OF_RESOURCES)
            return status;
    }
    return alloc_pages_below(new_total, address, hard_limit);
}

// Appends the named file to the block. On failure the file is closed and
// the block describes what must be released.
EFI_STATUS append_file(EFI_FILE_PROTOCOL* volume, const CHAR16* name, FileBlock* block,
                       std::uint32_t soft_limit, std::uint32_t hard_limit)
{
    EFI_FILE_PROTOCOL* file = nullptr;
    EFI_STATUS status = volume->Open(volume, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to open file: %ls\n", name);
        return status;
    }

    alignas(EFI_FILE_INFO) std::uint8_t info[FILE_INFO_BUFFER_SIZE];
    UINTN info_size = sizeof info;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to get file info\n");
        file->Close(file);
        return status;
    }
    const std::uint64_t file_size = reinterpret_cast<const EFI_FILE_INFO*>(info)->FileSize;
    if (file_size > TOTAL_LIMIT - block->total) {
        // A file or total beyond 32 bits cannot be held: refused as memory
        // that cannot be had.
        log_message(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
        file->Close(file);
        return EFI_OUT_OF_RESOURCES;
    }
    const auto new_total = std::uint32_t(block->total + file_size);
    const bool grows = rounded_to_pages(new_total) > rounded_to_pages(block->total);
    if (grows) {
        std::uint32_t address = 0;
        status = allocate_block(new_total, &address, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            log_message(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
            file->Close(file);
            return status;
        }
        if (block->address != 0) {
            __builtin_memcpy(efi_pointer(address), efi_pointer(block->address), block->total);
            release_pages(block->total, block->address);
        }
        block->address = address;
    }
    const std::uint32_t start = block->total;
    block->total = new_total;

    // A read that brings nothing before the end is a failure too.
    for (std::uint32_t done = 0; done < std::uint32_t(file_size);) {
        UINTN count = std::uint32_t(file_size) - done;
        status = file->Read(file, &count, efi_pointer(block->address + start + done));
        if (status == EFI_SUCCESS && count == 0)
            status = EFI_END_OF_FILE;
        if (status != EFI_SUCCESS) {
            log_message(LOG_ERROR "ERROR: Failed to read file\n");
            file->Close(file);
            return status;
        }
        done += std::uint32_t(count);
    }
    file->Close(file);
    return EFI_SUCCESS;
}

// Where an embedding may replace the load options; nothing here.
void load_options_hook(const CHAR16** /*options*/, std::uint32_t* /*size*/) {}

} // namespace

extern "C" EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                             const CHAR16* option, std::uint32_t option_length,
                                             std::uint32_t soft_limit, std::uint32_t hard_limit,
                                             std::uint32_t* block_addr, std::uint32_t* block_size)
{
    if (block_addr == nullptr || block_size == nullptr)
        return EFI_INVALID_PARAMETER;
    const auto* options = static_cast<const CHAR16*>(image->LoadOptions);
    std::uint32_t options_size = image->LoadOptionsSize;
    load_options_hook(&options, &options_size);
    // No text at all, whatever the size says (as for the command line).
    const std::uint32_t units = options != nullptr ? options_size / 2 : 0;
    const std::uint32_t option_units = option_length / 2;

    EFI_FILE_PROTOCOL* volume = nullptr;
    FileBlock block = {0, 0};
    CHAR16 name[NAME_UNITS_MAX + 1];
    // The option counts only when at least one unit follows it.
    for (std::uint32_t at = 0; option_units < units && at < units - option_units;) {
        if (__builtin_memcmp(options + at, option, option_length) != 0) {
            ++at;
            continue;
        }
        std::uint32_t i = at + option_units;
        while (i < units && name_separator(options[i]))
            ++i;
        std::uint32_t length = 0;
        while (i < units && length < NAME_UNITS_MAX) {
            const CHAR16 unit = options[i++];
            if (unit == 0 || unit == u' ' || unit == u'\n')
                break;
            name[length++] = unit == u'/' ? u'\\' : unit;
        }
        name[length] = 0;
        at = i;

        EFI_STATUS status;
        if (volume == nullptr) {
            void* interface = nullptr;
            status = efi_boot_services()->HandleProtocol(
                image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
            if (status != EFI_SUCCESS) {
                log_message(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
                return status;
            }
            auto* file_system = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
            status = file_system->OpenVolume(file_system, &volume);
            if (status != EFI_SUCCESS) {
                log_message(LOG_ERROR "ERROR: Failed to open volume\n");
                return status;
            }
        }
        status = append_file(volume, name, &block, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            volume->Close(volume);
            release_pages(block.total, block.address);
            return status;
        }
    }
    *block_addr = block.address;
    *block_size = block.total;
    if (volume != nullptr)
        volume->Close(volume);
    return EFI_SUCCESS;
}
