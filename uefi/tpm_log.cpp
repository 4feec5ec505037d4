// TPM event log: a copy of the firmware's TCG2 log (the crypto-agile format
// preferred, else TCG 1.2) as a configuration table for the kernel.
//
// The firmware's addresses and sizes are checked before anything is copied:
// a last entry below the log's start, or a log or final event reaching past
// the end of the 32-bit address space, means the sizes do not add up, and
// no table is installed.
#include "uefi/tables.h"

#include "byte_order.h"
#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/stub.h"

namespace {

// TCG_PCR_EVENT (TCG 1.2 layout, also the log's header event).
constexpr std::uint32_t EVENT_PCR_INDEX = 0;
constexpr std::uint32_t EVENT_TYPE = 4;
constexpr std::uint32_t EVENT_DIGEST = 8;          // 20 bytes
constexpr std::uint32_t EVENT_SIZE = 28;
constexpr std::uint32_t EVENT_HEADER_SIZE = 32;
constexpr std::uint32_t EVENT_DIGEST_SIZE = 20;
constexpr std::uint32_t EV_NO_ACTION = 3;
// The header event's data, from the event's start.
constexpr std::uint32_t HEADER_SIGNATURE = 32;    // 16 bytes
constexpr std::uint32_t HEADER_ALGORITHM_COUNT = 56;
constexpr std::uint32_t HEADER_ALGORITHMS = 60;   // {u16 id, u16 digest size} each
constexpr char HEADER_EVENT03[16] = "Spec ID Event03";
// TCG_PCR_EVENT2.
constexpr std::uint32_t EVENT2_DIGEST_COUNT = 8;
constexpr std::uint32_t EVENT2_DIGESTS = 12;
// EFI_TCG2_FINAL_EVENTS_TABLE.
constexpr std::uint32_t FINAL_NUMBER_OF_EVENTS = 8;   // u64, low half read
constexpr std::uint32_t FINAL_EVENTS = 16;

// The size of an event that would reach past the end of the address space.
constexpr std::uint32_t TOO_LARGE = 0xFFFFFFFF;

// The log formats in the order they are asked for.
constexpr EFI_TCG2_EVENT_LOG_FORMAT LOG_FORMATS[] = {EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                                     EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2};

struct TpmLogTable {
    std::uint32_t size;
    std::uint32_t final_events_size;
    std::uint8_t format;
    std::uint8_t log[];
};
static_assert(__builtin_offsetof(TpmLogTable, log) == TPM_LOG_HEADER_SIZE);

const std::uint8_t* bytes_at(std::uint32_t address)
{
    return static_cast<const std::uint8_t*>(efi_pointer(address));
}

// Little-endian fields at any byte address.
std::uint32_t read32(std::uint32_t address) { return load_le32(bytes_at(address)); }
std::uint32_t read16(std::uint32_t address) { return load_le16(bytes_at(address)); }

// at += bytes; false when that passes the end of the address space.
bool advance(std::uint32_t& at, std::uint32_t bytes)
{
    return !__builtin_add_overflow(at, bytes, &at);
}

bool is_header_event(std::uint32_t header)
{
    if (header > 0xFFFFFFFF - HEADER_ALGORITHMS || read32(header + EVENT_PCR_INDEX) != 0 ||
        read32(header + EVENT_TYPE) != EV_NO_ACTION)
        return false;
    for (std::uint32_t i = 0; i < EVENT_DIGEST_SIZE; ++i)
        if (bytes_at(header + EVENT_DIGEST)[i] != 0)
            return false;
    return __builtin_memcmp(bytes_at(header + HEADER_SIGNATURE), HEADER_EVENT03,
                            sizeof HEADER_EVENT03) == 0;
}

// Bytes of the TCG 2 event at `event`, measured against the header event at
// `header`: 0 when it cannot be measured, TOO_LARGE when it would wrap.
std::uint32_t tpm2_event_size(std::uint32_t event, std::uint32_t header)
{
    if (!is_header_event(header))
        return 0;
    const std::uint32_t algorithms = read32(header + HEADER_ALGORITHM_COUNT);
    std::uint32_t at = event;
    if (!advance(at, EVENT2_DIGESTS))
        return TOO_LARGE;
    const std::uint32_t digests = read32(event + EVENT2_DIGEST_COUNT);
    if (algorithms == 0 || algorithms != digests)
        return 0;
    for (std::uint32_t d = 0; d < digests; ++d) {
        const std::uint32_t id = read16(at);
        std::uint32_t entry = header + HEADER_ALGORITHMS;
        for (std::uint32_t a = 0; read16(entry) != id; ++a, entry += 4)
            if (a + 1 == algorithms)
                return 0;
        if (!advance(at, 2) || !advance(at, read16(entry + 2)))
            return TOO_LARGE;
    }
    const std::uint32_t data_size = read32(at);
    if (data_size == 0 && read32(event + EVENT_TYPE) == 0)
        return 0;
    if (!advance(at, 4) || !advance(at, data_size))
        return TOO_LARGE;
    return at - event;
}

// The firmware's log in the first format it offers at a non-zero location;
// 0 when it offers neither.
EFI_TCG2_EVENT_LOG_FORMAT locate_event_log(EFI_TCG2_PROTOCOL* tcg2, EFI_PHYSICAL_ADDRESS* location,
                                           EFI_PHYSICAL_ADDRESS* last_entry)
{
    for (const EFI_TCG2_EVENT_LOG_FORMAT format : LOG_FORMATS) {
        BOOLEAN truncated = 0;   // a truncated log is copied as it is
        if (tcg2->GetEventLog(tcg2, format, location, last_entry, &truncated) == EFI_SUCCESS &&
            *location != 0)
            return format;
    }
    return 0;
}

}  // namespace

extern "C" void capture_tpm_event_log()
{
    EFI_BOOT_SERVICES* bs = efi_boot_services();
    void* interface = nullptr;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS)
        return;
    auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);

    EFI_PHYSICAL_ADDRESS location = 0, last_entry = 0;
    const EFI_TCG2_EVENT_LOG_FORMAT format = locate_event_log(tcg2, &location, &last_entry);
    if (format == 0 || (location | last_entry) >> 32 != 0)
        return;
    const auto start = std::uint32_t(location);
    const auto last = std::uint32_t(last_entry);

    // The log runs from its start to the end of its last entry.
    std::uint32_t log_size = 0;
    if (last != 0) {
        if (last < start)
            return;
        log_size = last - start;
        if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
            if (last > 0xFFFFFFFF - EVENT_HEADER_SIZE || !advance(log_size, EVENT_HEADER_SIZE) ||
                !advance(log_size, read32(last + EVENT_SIZE)))
                return;
        } else {
            const std::uint32_t last_size = tpm2_event_size(last, start);
            if (last_size == TOO_LARGE)
                return;
            // It ends inside the address space; one that cannot be measured
            // (size 0) is left out.
            log_size += last_size;
        }
    }
    std::uint32_t end = start;
    if (!advance(end, log_size) || log_size > 0xFFFFFFFF - TPM_LOG_TABLE_EXTRA)
        return;

    // The bytes of final events logged so far.
    std::uint32_t final_size = 0;
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
        if (const void* final_table = find_config_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID)) {
            const std::uint32_t table = efi_address(final_table);
            const auto count = std::int32_t(read32(table + FINAL_NUMBER_OF_EVENTS));
            std::uint32_t at = table + FINAL_EVENTS;
            for (std::int32_t i = 0; i < count; ++i) {
                const std::uint32_t size = tpm2_event_size(at, start);
                if (size == 0)
                    break;
                if (size == TOO_LARGE)
                    return;
                at += size;
                final_size += size;
            }
        }
    }

    const std::uint32_t table_size = log_size + TPM_LOG_TABLE_EXTRA;
    void* block = nullptr;
    if (bs->AllocatePool(EfiLoaderData, table_size, &block) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }
    __builtin_memset(block, 0, table_size);
    auto* log = static_cast<TpmLogTable*>(block);
    log->size = log_size;
    log->final_events_size = final_size;
    log->format = std::uint8_t(format);
    __builtin_memcpy(log->log, bytes_at(start), log_size);
    if (bs->InstallConfigurationTable(&TPM_LOG_TABLE_GUID, log) != EFI_SUCCESS)
        bs->FreePool(log);
}
