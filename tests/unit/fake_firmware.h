// A fake UEFI firmware for host tests of the loader stub: the real table
// layout (uefi/efi.h) with services implemented by one C++ object.
//
// Memory: a fixed arena at 0x40000000-0x5FFFFFFF of the test process stands
// for physical memory, so the stub's 32-bit addresses are real pointers.
// The firmware's own structures and pool memory live in its top 16 MiB.
// The memory map is the firmware's regions with the live page allocations
// carved out of the conventional ones, in region order; every allocation
// and release changes the map key.
//
// Every service call is logged; any call can be made to fail, by service
// and occurrence or by its number in the whole run. Calls that UEFI forbids
// at that moment (boot services after ExitBootServices, anything but the
// memory services after a failed ExitBootServices) are recorded as
// violations.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/efi.h"

namespace fake {

inline constexpr std::uint64_t ARENA_BASE = 0x40000000;
inline constexpr std::uint64_t ARENA_SIZE = 0x20000000;
inline constexpr std::uint64_t INTERNAL_BASE = 0x5F000000;   // firmware data and pool

struct Region {
    UINT32 type;
    UINT64 start;
    UINT64 pages;
    UINT64 attribute = 0;
};

struct Call {
    std::string service;
    EFI_STATUS status;
};

struct Allocation {
    bool pool;              // pool block, else pages
    EFI_MEMORY_TYPE type;
    UINT64 address;
    UINT64 size;            // bytes
};

struct Variable {
    UINT32 attributes;
    std::vector<UINT8> data;
    std::optional<UINTN> reported_size = {};   // a successful read's size, if not data's
};

// A LoadFile2 instance serving one file, as firmware serves an initrd.
struct FileServer {
    std::vector<UINT8> data;
    EFI_STATUS size_answer = EFI_BUFFER_TOO_SMALL;   // to the size query (no buffer)
    EFI_STATUS load_answer = EFI_SUCCESS;            // to a call with a buffer
    UINTN short_by = 0;    // a load transfers this many bytes fewer than it could
    UINTN claims_more = 0; // a load reports this many bytes more than it transferred
    // Every LoadFile call: the remaining device path, BootPolicy, the
    // buffer size offered and the buffer.
    struct Request {
        const void* path;
        BOOLEAN boot_policy;
        UINTN size;
        const void* buffer;
    };
    std::vector<Request> requests;
};

// The firmware's random-number generator. It hands out first, first + 1,
// ... for each request.
struct Rng {
    EFI_STATUS raw_answer = EFI_SUCCESS;       // to a request for EFI_RNG_ALGORITHM_RAW
    EFI_STATUS default_answer = EFI_SUCCESS;   // to one with no algorithm
    UINT8 first = 0x10;
    // Every GetRNG call: whether RAW was asked for (else no algorithm), the
    // length and where the bytes went.
    struct Request {
        bool raw;
        UINTN length;
        UINT8* buffer;
    };
    std::vector<Request> requests;
};

// The TCG2 protocol: GetEventLog's answer per format (index 1: TCG 1.2,
// 2: TCG 2).
struct Tcg2 {
    struct Log {
        EFI_STATUS status = EFI_INVALID_PARAMETER;
        EFI_PHYSICAL_ADDRESS location = 0;
        EFI_PHYSICAL_ADDRESS last_entry = 0;
        BOOLEAN truncated = 0;
    };
    Log logs[3];
    std::vector<UINT32> requests;   // formats asked for, in order
};

// A PCI function behind a PCI I/O protocol instance, with 256 bytes of
// configuration space.
struct PciDevice {
    EFI_HANDLE handle = nullptr;
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    std::array<UINT8, 256> config{};
    EFI_STATUS location_answer = EFI_SUCCESS;
    std::map<UINT32, EFI_STATUS> read_answers;   // by offset; success when absent
    EFI_STATUS write_answer = EFI_SUCCESS;
    std::vector<std::pair<UINT32, UINT16>> writes;   // 16-bit writes: offset, value

    UINT16 config16(UINT32 offset) const { return UINT16(config[offset] | config[offset + 1] << 8); }
    void set_config16(UINT32 offset, UINT16 value)
    {
        config[offset] = UINT8(value);
        config[offset + 1] = UINT8(value >> 8);
    }
};

class Firmware {
public:
    Firmware();
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    EFI_SYSTEM_TABLE* system_table() { return system_table_; }
    EFI_HANDLE image_handle() { return image_handle_; }
    EFI_LOADED_IMAGE_PROTOCOL* loaded_image() { return loaded_image_; }

    // Load options: the text as UTF-16 with its NUL counted, as firmware
    // hands over a command line; or raw bytes (odd sizes, no terminator).
    void set_load_options(const std::u16string& text);
    void set_load_options_bytes(const std::vector<UINT8>& bytes);
    void clear_load_options();

    // Pool blocks end at a page boundary before an inaccessible page, with
    // no slack and no alignment, so that a read or write past a block
    // faults. For tests of byte buffers.
    bool guard_pool_blocks = false;

    // The firmware's memory regions, in map order. Default: conventional
    // memory 0x40000000-0x5DFFFFFF, two runtime regions, the firmware's own
    // data at INTERNAL_BASE.
    void set_regions(const std::vector<Region>& regions) { regions_ = regions; ++map_key_; }
    const std::vector<Region>& regions() const { return regions_; }
    UINTN descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
    UINT32 descriptor_version = 1;
    // When not 0, a successful GetMemoryMap reports the size it was offered
    // plus this many bytes: a map larger than its buffer.
    UINTN map_size_past_buffer = 0;
    // The memory map as GetMemoryMap would return it now.
    std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;

    // Failure injection. `occurrence` counts calls of that service from 1;
    // `number` counts every service call of the run from 1.
    void fail(const std::string& service, int occurrence, EFI_STATUS status);
    void fail_call_number(int number, EFI_STATUS status);
    // ExitBootServices answers EFI_INVALID_PARAMETER (stale key) this many
    // times; each such answer also changes the map key, as a late
    // allocation by the firmware would.
    int stale_exit_answers = 0;
    EFI_STATUS set_virtual_address_map_status = EFI_SUCCESS;

    // Runs at the start of every service call (after it is logged, before
    // an injected failure), with the service and its occurrence: lets a test
    // change the firmware's state at a chosen moment, as firmware activity
    // between two calls would.
    std::function<void(const std::string& service, int occurrence)> on_call;

    const std::vector<Call>& calls() const { return calls_; }
    int call_count(const std::string& service) const;
    const std::vector<std::string>& violations() const { return violations_; }

    // Console output: every OutputString string in order, and all of it.
    const std::vector<std::u16string>& output_strings() const { return output_; }
    std::u16string console16() const;
    std::string console() const;   // as UTF-8, carriage returns kept

    // Live pool blocks and page ranges (released parts removed).
    std::vector<Allocation> live_allocations() const;
    std::optional<Allocation> allocation_at(UINT64 address) const;

    // Configuration tables, in array order.
    void install_table(const EFI_GUID& guid, void* table);
    void* table(const EFI_GUID& guid) const;
    std::vector<EFI_CONFIGURATION_TABLE> tables() const;

    void install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    // The device path of a handle (nodes up to and with the end node), as
    // LocateDevicePath matches it.
    void set_device_path(EFI_HANDLE handle, const std::vector<UINT8>& path);
    // A new handle with `path` and a LoadFile2 instance serving `data`.
    FileServer& add_file_server(const std::vector<UINT8>& path, const std::vector<UINT8>& data);
    // A new handle with the RNG protocol; a new handle with the TCG2 protocol.
    Rng& add_rng();
    Tcg2& add_tcg2();
    // A new handle with a PCI I/O instance: bus number, class word (offset
    // 0x0A) and command register.
    PciDevice& add_pci_device(UINTN bus, UINT16 class_code, UINT16 command);
    // DisconnectController's controller handles, in call order.
    std::vector<EFI_HANDLE> disconnected;
    EFI_HANDLE new_handle();
    void set_variable(const std::u16string& name, const EFI_GUID& guid, const Variable& value);

    // Graphics output: each add_gop puts one GOP instance on a new handle.
    // QueryMode answers in a new pool block (the caller frees it); modes at
    // or past MaxMode are refused and recorded as violations.
    struct GopMode {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        UINT64 framebuffer_base = 0x80000000;
        bool query_fails = false;
    };
    struct Gop {
        std::vector<GopMode> modes;
        std::optional<UINT32> max_mode;   // default: the number of modes
        UINT32 current = 0;
        bool console_out = false;         // the handle is also the console-out device
        EFI_STATUS set_mode_status = EFI_SUCCESS;
    };
    EFI_HANDLE add_gop(const Gop& gop);
    UINT32 gop_current_mode(EFI_HANDLE handle) const;
    std::vector<UINT32> set_modes;   // SetMode's mode numbers, in order

    // Console input: keys waiting to be read. WaitForEvent signals the
    // key event while a key waits, else the first armed timer among its
    // events (and fails when there is none).
    std::vector<EFI_INPUT_KEY> keys;
    struct Timer {
        UINT32 event_type;
        UINT32 timer_type;
        UINT64 trigger;   // 100 ns units
    };
    std::vector<Timer> timers;   // per SetTimer call
    std::vector<std::vector<EFI_EVENT>> waits;   // WaitForEvent's events per call
    std::size_t open_events() const { return events_.size(); }

    // Files on the loaded image's device (Simple File System on its
    // DeviceHandle, installed with the first file), in its root directory.
    struct File {
        std::vector<UINT8> data;
        std::optional<UINT64> reported_size;   // FileSize in GetInfo; default data.size()
        UINTN read_chunk = 0;                  // most bytes per Read; 0: no limit
    };
    void add_file(const std::u16string& name, const File& file);
    std::vector<std::u16string> opened_names;   // Open's names, in order
    std::vector<UINT64> open_modes;             // Open's OpenMode, in order
    std::vector<UINTN> read_sizes;              // Read's requested sizes, in order
    std::size_t open_file_handles() const;      // volume roots and files not closed

    bool exited() const { return exited_; }
    bool exit_failed() const { return exit_failed_; }
    // SetVirtualAddressMap's arguments, when it was called.
    bool virtual_map_set = false;
    UINTN virtual_map_desc_size = 0;
    UINT32 virtual_map_desc_version = 0;
    std::vector<UINT8> virtual_map_bytes;

    std::vector<UINTN> stalls;   // microseconds per Stall call

    // Memory of the arena for a test's own data (not a firmware allocation,
    // not in the map).
    void* scratch(std::size_t size);

    // Service implementations; public for the trampolines.
    EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
    EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                              UINTN* desc_size, UINT32* desc_version);
    EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
    EFI_STATUS free_pool(void* buffer);
    EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface);
    EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, UINTN* size,
                             EFI_HANDLE* buffer);
    EFI_STATUS locate_protocol(const EFI_GUID* guid, void** interface);
    EFI_STATUS locate_device_path(const EFI_GUID* guid, void** path, EFI_HANDLE* device);
    EFI_STATUS load_file2(EFI_LOAD_FILE2_PROTOCOL* self, void* path, BOOLEAN boot_policy,
                          UINTN* size, void* buffer);
    EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length,
                       UINT8* buffer);
    EFI_STATUS pci_get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                UINTN* device, UINTN* function);
    EFI_STATUS pci_access(bool write, EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                          UINT32 offset, UINTN count, void* buffer);
    EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL* self, UINT32 format,
                             EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                             BOOLEAN* truncated);
    EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table);
    EFI_STATUS exit_boot_services(EFI_HANDLE handle, UINTN key);
    EFI_STATUS set_virtual_address_map(UINTN size, UINTN desc_size, UINT32 version,
                                       EFI_MEMORY_DESCRIPTOR* map);
    EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                            UINTN* size, void* data);
    EFI_STATUS output_string(const CHAR16* text);
    EFI_STATUS create_event(UINT32 type, EFI_EVENT* event);
    EFI_STATUS set_timer(EFI_EVENT event, UINT32 type, UINT64 trigger);
    EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index);
    EFI_STATUS close_event(EFI_EVENT event);
    EFI_STATUS read_key_stroke(EFI_INPUT_KEY* key);
    EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 mode, UINTN* size,
                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
    EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 mode);
    EFI_STATUS open_volume(EFI_FILE_PROTOCOL** root);
    EFI_STATUS file_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name,
                         UINT64 mode);
    EFI_STATUS file_close(EFI_FILE_PROTOCOL* self);
    EFI_STATUS file_read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
    EFI_STATUS file_get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                             void* buffer);

    // Logs the call and applies an injected failure; true when the call
    // must return `status` at once.
    bool enter(const char* service, bool boot_service, bool memory_service, EFI_STATUS* status);
    EFI_STATUS leave(EFI_STATUS status);

private:
    void* internal_alloc(std::size_t size);
    void* pool_block(EFI_MEMORY_TYPE type, std::size_t size);   // no call logged
    struct GopState;
    GopState* gop_state(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);
    EFI_FILE_PROTOCOL* new_file_handle(const std::u16string& name, bool root);
    void* guarded_alloc(std::size_t size);
    void rebuild_table_array();

    void* arena_ = nullptr;
    std::uint64_t internal_next_ = INTERNAL_BASE;
    EFI_SYSTEM_TABLE* system_table_ = nullptr;
    EFI_BOOT_SERVICES* boot_services_ = nullptr;
    EFI_RUNTIME_SERVICES* runtime_services_ = nullptr;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out_ = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in_ = nullptr;
    EFI_CONFIGURATION_TABLE* table_array_ = nullptr;
    EFI_HANDLE image_handle_ = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL* loaded_image_ = nullptr;

    std::vector<Region> regions_;
    struct PageRange {
        UINT64 start, end;
        EFI_MEMORY_TYPE type;
    };
    std::vector<PageRange> pages_;          // live, disjoint
    std::map<UINT64, Allocation> pool_;     // live pool blocks by address
    UINTN map_key_ = 1;

    std::vector<EFI_CONFIGURATION_TABLE> tables_;
    struct Protocol {
        EFI_HANDLE handle;
        EFI_GUID guid;
        void* interface;
    };
    std::vector<Protocol> protocols_;
    std::map<EFI_HANDLE, std::vector<UINT8>> device_paths_;
    std::deque<FileServer> file_servers_;
    std::map<const void*, FileServer*> file_server_of_;
    std::deque<Rng> rngs_;
    std::map<const void*, Rng*> rng_of_;
    std::deque<Tcg2> tcg2s_;
    std::map<const void*, Tcg2*> tcg2_of_;
    std::deque<PciDevice> pci_devices_;
    std::map<const void*, PciDevice*> pci_device_of_;
    std::uintptr_t next_handle_ = 0x100;
    std::map<std::pair<std::u16string, std::string>, Variable> variables_;

    struct Failure {
        std::string service;
        int occurrence;
        EFI_STATUS status;
    };
    std::vector<Failure> failures_;
    std::map<int, EFI_STATUS> numbered_failures_;
    std::vector<Call> calls_;
    std::map<std::string, int> per_service_;
    std::vector<std::string> violations_;
    std::vector<std::u16string> output_;
    bool exited_ = false;
    bool exit_failed_ = false;

    struct GopState {
        Gop setup;
        EFI_HANDLE handle;
        EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol;
    };
    std::vector<GopState> gops_;
    struct EventState {
        UINT32 type;
        bool armed;
    };
    std::map<EFI_EVENT, EventState> events_;
    std::uintptr_t next_event_ = 0xE000;
    std::map<std::u16string, File> files_;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system_ = nullptr;
    struct FileHandle {
        std::u16string name;
        bool root;
        bool open;
        UINT64 position;
        int empty_reads = 0;
    };
    std::map<EFI_FILE_PROTOCOL*, FileHandle> file_handles_;
};

std::string utf8(const std::u16string& text);
std::string guid_text(const EFI_GUID& guid);

}  // namespace fake
