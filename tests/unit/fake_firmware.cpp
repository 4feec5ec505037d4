// Fake UEFI firmware: see fake_firmware.h.
#include "fake_firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "utf8.h"

namespace fake {
namespace {

// The firmware tables hold plain function pointers without a context argument, so the trampolines
// find their object here. The constructor sets it and the destructor clears it, which is why two
// instances cannot exist side by side.
Firmware* current = nullptr;

constexpr UINT64 PAGE = EFI_PAGE_SIZE;
constexpr UINT64 MEMORY_WB = 0x8;   // EFI_MEMORY_WB

// The text form gives GUIDs an ordering and so lets them be part of the key of variables_.
std::string guid_key(const EFI_GUID& g) { return guid_text(g); }

// Trampolines: the firmware's entry points as the stub calls them.
EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory)
{
    return current->allocate_pages(type, memory_type, pages, memory);
}
EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    return current->free_pages(memory, pages);
}
EFI_STATUS get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* desc_size,
                          UINT32* version)
{
    return current->get_memory_map(size, map, key, desc_size, version);
}
EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer)
{
    return current->allocate_pool(type, size, buffer);
}
EFI_STATUS free_pool(void* buffer) { return current->free_pool(buffer); }
EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface)
{
    return current->handle_protocol(handle, guid, interface);
}
EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* /*key*/,
                         UINTN* size, EFI_HANDLE* buffer)
{
    return current->locate_handle(type, guid, size, buffer);
}
EFI_STATUS locate_device_path(const EFI_GUID* guid, void** path, EFI_HANDLE* device)
{
    return current->locate_device_path(guid, path, device);
}
EFI_STATUS load_file2(EFI_LOAD_FILE2_PROTOCOL* self, void* path, BOOLEAN boot_policy, UINTN* size,
                      void* buffer)
{
    return current->load_file2(self, path, boot_policy, size, buffer);
}

EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length, UINT8* buffer)
{
    return current->get_rng(self, algorithm, length, buffer);
}
EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL* self, UINT32 format, EFI_PHYSICAL_ADDRESS* location,
                         EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated)
{
    return current->get_event_log(self, format, location, last_entry, truncated);
}

EFI_STATUS pci_get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                            UINTN* function)
{
    return current->pci_get_location(self, segment, bus, device, function);
}
EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                    UINTN count, void* buffer)
{
    return current->pci_access(false, self, width, offset, count, buffer);
}
EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                     UINTN count, void* buffer)
{
    return current->pci_access(true, self, width, offset, count, buffer);
}

constexpr UINT8 END_NODE_TYPE = 0x7F;

// Length of a device-path node.
std::size_t node_length(const UINT8* node) { return std::size_t(node[2]) | std::size_t(node[3]) << 8; }
EFI_STATUS locate_protocol(const EFI_GUID* guid, void* /*registration*/, void** interface)
{
    return current->locate_protocol(guid, interface);
}
EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table)
{
    return current->install_configuration_table(guid, table);
}
EFI_STATUS exit_boot_services(EFI_HANDLE handle, UINTN key)
{
    return current->exit_boot_services(handle, key);
}
// No time passes; the requested delay is only recorded for the test to inspect.
EFI_STATUS stall(UINTN microseconds)
{
    EFI_STATUS status;
    if (current->enter("Stall", true, false, &status))
        return status;
    current->stalls.push_back(microseconds);
    return current->leave(EFI_SUCCESS);
}
// Records the controller and leaves its protocols installed, so later lookups still find them.
EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE)
{
    EFI_STATUS status;
    if (current->enter("DisconnectController", true, false, &status))
        return status;
    current->disconnected.push_back(controller);
    return current->leave(EFI_SUCCESS);
}
// The notification function and its context are dropped: events here serve waiting and are never
// signalled by a callback.
EFI_STATUS create_event(UINT32 type, EFI_TPL, void*, void*, EFI_EVENT* event)
{
    return current->create_event(type, event);
}
EFI_STATUS set_timer(EFI_EVENT event, UINT32 type, UINT64 trigger)
{
    return current->set_timer(event, type, trigger);
}
EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index)
{
    return current->wait_for_event(count, events, index);
}
EFI_STATUS close_event(EFI_EVENT event) { return current->close_event(event); }
EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 mode, UINTN* size,
                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info)
{
    return current->query_mode(gop, mode, size, info);
}
EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 mode)
{
    return current->set_mode(gop, mode);
}
EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** root)
{
    return current->open_volume(root);
}
EFI_STATUS file_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, const CHAR16* name,
                     UINT64 mode, UINT64)
{
    return current->file_open(self, file, name, mode);
}
EFI_STATUS file_close(EFI_FILE_PROTOCOL* self) { return current->file_close(self); }
EFI_STATUS file_read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer)
{
    return current->file_read(self, size, buffer);
}
EFI_STATUS file_get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                         void* buffer)
{
    return current->file_get_info(self, type, size, buffer);
}
EFI_STATUS set_virtual_address_map(UINTN size, UINTN desc_size, UINT32 version,
                                   EFI_MEMORY_DESCRIPTOR* map)
{
    return current->set_virtual_address_map(size, desc_size, version, map);
}
EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                        UINTN* size, void* data)
{
    return current->get_variable(name, guid, attributes, size, data);
}
EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text)
{
    return current->output_string(text);
}
EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key)
{
    return current->read_key_stroke(key);
}

}  // namespace

// Maps the arena at a fixed address, builds the firmware tables inside it and fills in the entry
// points. Because the arena lies at the addresses that the memory map reports, a physical address
// handed out by the fake can be used directly as a pointer.
Firmware::Firmware()
{
    if (current != nullptr)
        throw std::logic_error("only one fake firmware at a time");
    arena_ = mmap(reinterpret_cast<void*>(ARENA_BASE), ARENA_SIZE, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // Compared with the wanted address and not just with MAP_FAILED, since a kernel that does not
    // know MAP_FIXED_NOREPLACE may treat the address as a hint and map elsewhere.
    if (arena_ != reinterpret_cast<void*>(ARENA_BASE)) {
        std::perror("fake firmware: mmap of the low arena");
        std::abort();
    }
    current = this;

    // internal_alloc() returns zeroed memory, so a service that is not assigned below stays a null
    // pointer and a call to it crashes instead of passing unnoticed.
    system_table_ = static_cast<EFI_SYSTEM_TABLE*>(internal_alloc(sizeof(EFI_SYSTEM_TABLE)));
    boot_services_ = static_cast<EFI_BOOT_SERVICES*>(internal_alloc(sizeof(EFI_BOOT_SERVICES)));
    runtime_services_ =
        static_cast<EFI_RUNTIME_SERVICES*>(internal_alloc(sizeof(EFI_RUNTIME_SERVICES)));
    con_out_ = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        internal_alloc(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL)));
    con_in_ = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(
        internal_alloc(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL)));
    // The capacity of 64 matches the limit in install_configuration_table(). The array keeps its
    // address, because the system table points at it.
    table_array_ = static_cast<EFI_CONFIGURATION_TABLE*>(
        internal_alloc(64 * sizeof(EFI_CONFIGURATION_TABLE)));
    loaded_image_ = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
        internal_alloc(sizeof(EFI_LOADED_IMAGE_PROTOCOL)));

    EFI_BOOT_SERVICES& bs = *boot_services_;
    bs.Hdr.Signature = 0x56524553544f4f42;   // "BOOTSERV"
    bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
    bs.AllocatePages = fake::allocate_pages;
    bs.FreePages = fake::free_pages;
    bs.GetMemoryMap = fake::get_memory_map;
    bs.AllocatePool = fake::allocate_pool;
    bs.FreePool = fake::free_pool;
    bs.CreateEvent = fake::create_event;
    bs.SetTimer = fake::set_timer;
    bs.WaitForEvent = fake::wait_for_event;
    bs.CloseEvent = fake::close_event;
    bs.HandleProtocol = fake::handle_protocol;
    bs.LocateHandle = fake::locate_handle;
    bs.LocateDevicePath = fake::locate_device_path;
    bs.InstallConfigurationTable = fake::install_configuration_table;
    bs.ExitBootServices = fake::exit_boot_services;
    bs.Stall = fake::stall;
    bs.DisconnectController = fake::disconnect_controller;
    bs.LocateProtocol = fake::locate_protocol;

    EFI_RUNTIME_SERVICES& rt = *runtime_services_;
    rt.Hdr.Signature = 0x56524553544e5552;   // "RUNTSERV"
    rt.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
    rt.SetVirtualAddressMap = fake::set_virtual_address_map;
    rt.GetVariable = fake::get_variable;

    con_out_->OutputString = fake::output_string;
    con_in_->ReadKeyStroke = fake::read_key_stroke;
    // A token that is only compared. create_event() hands out multiples of 16, so no created event
    // can have this value.
    con_in_->WaitForKey = reinterpret_cast<EFI_EVENT>(std::uintptr_t(0xC0E1));

    EFI_SYSTEM_TABLE& st = *system_table_;
    st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    st.Hdr.Revision = (2u << 16) | 70;
    st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
    st.ConIn = con_in_;
    st.ConOut = con_out_;
    st.StdErr = con_out_;
    st.RuntimeServices = runtime_services_;
    st.BootServices = boot_services_;
    st.ConfigurationTable = table_array_;

    // exit_boot_services() accepts this handle and no other.
    image_handle_ = new_handle();
    loaded_image_->Revision = 0x1000;
    loaded_image_->SystemTable = system_table_;
    // The handle on which add_file() later installs the file system.
    loaded_image_->DeviceHandle = new_handle();
    install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded_image_);

    // The base layout in address order, which memory_map() refines with the current page
    // allocations. Memory for AllocatePages comes from the conventional entry alone. The two
    // runtime regions have 16 pages of 4 KiB, so the first ends at 0x5E010000, where the second
    // begins.
    regions_ = {
        {EfiConventionalMemory, ARENA_BASE, (0x5E000000 - ARENA_BASE) / PAGE, MEMORY_WB},
        {EfiRuntimeServicesCode, 0x5E000000, 16, MEMORY_WB | EFI_MEMORY_RUNTIME},
        {EfiRuntimeServicesData, 0x5E010000, 16, MEMORY_WB | EFI_MEMORY_RUNTIME},
        {EfiBootServicesData, INTERNAL_BASE, (ARENA_BASE + ARENA_SIZE - INTERNAL_BASE) / PAGE,
         MEMORY_WB},
    };
}

// Tables, pool blocks and protocols live in the arena, so pointers to them are invalid from here
// on. Clearing `current` lets the next test create its own firmware.
Firmware::~Firmware()
{
    munmap(arena_, ARENA_SIZE);
    current = nullptr;
}

// A bump allocator: it rounds up to 16 bytes, so a next address ending in 0x09 becomes 0x10, and
// gives nothing back before the arena is unmapped. Running out is an error of the test setup and
// throws, rather than being reported to the stub as a status.
void* Firmware::internal_alloc(std::size_t size)
{
    const std::uint64_t at = (internal_next_ + 15) & ~std::uint64_t(15);
    if (at + size > ARENA_BASE + ARENA_SIZE)
        throw std::runtime_error("fake firmware: internal memory exhausted");
    internal_next_ = at + size;
    void* p = reinterpret_cast<void*>(at);
    std::memset(p, 0, size);
    return p;
}

// Places the block so that its last byte touches an inaccessible page, and an access past the end
// faults. A block of 100 bytes starts 100 bytes before the guard page, so the alignment of the
// result follows from the size. With size 0 the result is the guard page itself.
void* Firmware::guarded_alloc(std::size_t size)
{
    const std::uint64_t pages = (size + PAGE - 1) / PAGE;
    const std::uint64_t start = (internal_next_ + PAGE - 1) & ~(PAGE - 1);
    const std::uint64_t guard = start + pages * PAGE;
    if (guard + PAGE > ARENA_BASE + ARENA_SIZE)
        throw std::runtime_error("fake firmware: internal memory exhausted");
    // The next allocation starts behind the guard page, which therefore belongs to no other block.
    internal_next_ = guard + PAGE;
    mprotect(reinterpret_cast<void*>(guard), PAGE, PROT_NONE);
    return reinterpret_cast<void*>(guard - size);
}

void* Firmware::scratch(std::size_t size) { return internal_alloc(size); }

// Handles are opaque numbers that the fake compares and does not dereference.
EFI_HANDLE Firmware::new_handle()
{
    return reinterpret_cast<EFI_HANDLE>(next_handle_++ * 16);
}

// The order of installation matters: locate_protocol() returns the first match, and
// locate_handle() lists handles in this order.
void Firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface)
{
    protocols_.push_back({handle, guid, interface});
}

// Kept apart from the protocols and used by locate_device_path() alone. A second call for the same
// handle replaces the path.
void Firmware::set_device_path(EFI_HANDLE handle, const std::vector<UINT8>& path)
{
    device_paths_[handle] = path;
}

// Installs a LoadFile2 protocol on a new handle with the given device path. The returned server
// stays open to change by the test, and file_server_of_ keeps its address too, so file_servers_
// has to be a container that does not move its elements when it grows.
FileServer& Firmware::add_file_server(const std::vector<UINT8>& path,
                                      const std::vector<UINT8>& data)
{
    const EFI_HANDLE handle = new_handle();
    auto* protocol =
        static_cast<EFI_LOAD_FILE2_PROTOCOL*>(internal_alloc(sizeof(EFI_LOAD_FILE2_PROTOCOL)));
    protocol->LoadFile = fake::load_file2;
    FileServer& server = file_servers_.emplace_back();
    server.data = data;
    file_server_of_[protocol] = &server;
    install_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, protocol);
    set_device_path(handle, path);
    return server;
}

// The handle with the protocol whose device path (without its end node) is
// the longest whole-node prefix of *path; *path is advanced past it.
EFI_STATUS Firmware::locate_device_path(const EFI_GUID* guid, void** path, EFI_HANDLE* device)
{
    EFI_STATUS status;
    if (enter("LocateDevicePath", true, false, &status))
        return status;
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    const auto* given = static_cast<const UINT8*>(*path);
    std::size_t best = 0;
    EFI_HANDLE found = nullptr;
    for (const Protocol& p : protocols_) {
        auto it = device_paths_.find(p.handle);
        // A handle without a registered device path cannot match, even if it has the protocol.
        if (!efi_guid_equal(p.guid, *guid) || it == device_paths_.end())
            continue;
        const std::vector<UINT8>& own = it->second;
        // Walk both paths node by node while they agree.
        std::size_t at = 0;
        bool agree = true;
        while (at + 4 <= own.size() && own[at] != END_NODE_TYPE) {
            const std::size_t length = node_length(&own[at]);
            // A node shorter than its own 4-byte header would keep the walk from advancing. The
            // given path is checked for its end node before the bytes are compared, so a candidate
            // longer than the given path does not match.
            if (length < 4 || given[at] == END_NODE_TYPE ||
                std::memcmp(&own[at], given + at, length) != 0) {
                agree = false;
                break;
            }
            at += length;
        }
        // An empty path matches nothing, and with equal lengths the handle installed first stays.
        // If a single 20-byte node agrees, `best` is 20 and the caller's path then points at what
        // follows that node.
        if (agree && at > 0 && (found == nullptr || at > best)) {
            best = at;
            found = p.handle;
        }
    }
    if (found == nullptr)
        return leave(EFI_NOT_FOUND);
    *path = const_cast<UINT8*>(given + best);
    *device = found;
    return leave(EFI_SUCCESS);
}

// Serves both steps of a LoadFile2 exchange: a call without a buffer asks for the size, a call
// with one loads the data. The FileServer members decide the answers, so a test can make either
// step fail or misreport.
EFI_STATUS Firmware::load_file2(EFI_LOAD_FILE2_PROTOCOL* self, void* path, BOOLEAN boot_policy,
                                UINTN* size, void* buffer)
{
    EFI_STATUS status;
    if (enter("LoadFile2", true, false, &status))
        return status;
    FileServer& server = *file_server_of_.at(self);
    // Recorded before the parameters are checked, so refused requests show up as well.
    server.requests.push_back({path, boot_policy, size != nullptr ? *size : 0, buffer});
    if (size == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    if (buffer == nullptr) {
        // The size is filled in for these two answers; with another configured status the caller's
        // value stays untouched.
        if (server.size_answer == EFI_BUFFER_TOO_SMALL || server.size_answer == EFI_SUCCESS)
            *size = server.data.size();
        return leave(server.size_answer);
    }
    if (server.load_answer != EFI_SUCCESS)
        return leave(server.load_answer);
    if (*size < server.data.size()) {
        *size = server.data.size();
        return leave(EFI_BUFFER_TOO_SMALL);
    }
    // Lets a server deliver less than it announced and report a wrong count. With 100 bytes of
    // data, short_by 10 and claims_more 5, 90 bytes are copied and 95 are reported. The minimum
    // keeps the subtraction from wrapping when short_by exceeds the data.
    const UINTN count = server.data.size() - std::min<UINTN>(server.short_by, server.data.size());
    std::memcpy(buffer, server.data.data(), count);
    *size = count + server.claims_more;
    return leave(EFI_SUCCESS);
}

// As with the file servers, both the caller and rng_of_ keep the address of the element, so rngs_
// must not move its elements.
Rng& Firmware::add_rng()
{
    auto* protocol = static_cast<EFI_RNG_PROTOCOL*>(internal_alloc(sizeof(EFI_RNG_PROTOCOL)));
    protocol->GetRNG = fake::get_rng;
    Rng& rng = rngs_.emplace_back();
    rng_of_[protocol] = &rng;
    install_protocol(new_handle(), EFI_RNG_PROTOCOL_GUID, protocol);
    return rng;
}

// A null algorithm asks for the default one, a non-null one has to be the raw algorithm; the two
// have separate configured answers.
EFI_STATUS Firmware::get_rng(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length,
                             UINT8* buffer)
{
    EFI_STATUS status;
    if (enter("GetRNG", true, false, &status))
        return status;
    Rng& rng = *rng_of_.at(self);
    const bool raw = algorithm != nullptr;
    rng.requests.push_back({raw, length, buffer});
    if (raw && !efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW))
        return leave(EFI_UNSUPPORTED);
    const EFI_STATUS answer = raw ? rng.raw_answer : rng.default_answer;
    if (answer != EFI_SUCCESS)
        return leave(answer);
    // A predictable sequence instead of random data: starting at 0xFE, the bytes are FE, FF, 00
    // and so on, so a test can compute what the stub must have received.
    for (UINTN i = 0; i < length; ++i)
        buffer[i] = UINT8(rng.first + i);
    return leave(EFI_SUCCESS);
}

// Creates a device on its own handle with class code and command register already in its
// configuration space. The caller may go on changing the returned device, which the protocol
// lookup shares.
PciDevice& Firmware::add_pci_device(UINTN bus, UINT16 class_code, UINT16 command)
{
    auto* protocol = static_cast<EFI_PCI_IO_PROTOCOL*>(internal_alloc(sizeof(EFI_PCI_IO_PROTOCOL)));
    protocol->Pci.Read = fake::pci_read;
    protocol->Pci.Write = fake::pci_write;
    protocol->GetLocation = fake::pci_get_location;
    PciDevice& device = pci_devices_.emplace_back();
    device.handle = new_handle();
    device.bus = bus;
    // Taken after the element was added, so the first device gets number 1.
    device.device = pci_devices_.size();
    // Offset 0x0A holds the subclass and base class bytes of a PCI header, and offset 0x04 the
    // command register.
    device.set_config16(0x0A, class_code);
    device.set_config16(0x04, command);
    pci_device_of_[protocol] = &device;
    install_protocol(device.handle, EFI_PCI_IO_PROTOCOL_GUID, protocol);
    return device;
}

EFI_STATUS Firmware::pci_get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                      UINTN* device, UINTN* function)
{
    EFI_STATUS status;
    if (enter("PciIo.GetLocation", true, false, &status))
        return status;
    const PciDevice& d = *pci_device_of_.at(self);
    if (d.location_answer != EFI_SUCCESS)
        return leave(d.location_answer);
    *segment = d.segment;
    *bus = d.bus;
    *device = d.device;
    *function = d.function;
    return leave(EFI_SUCCESS);
}

// Common path of configuration reads and writes. The width enumerators for 8, 16 and 32 bits are
// 0, 1 and 2, so 1 << width is the element size: two 16-bit elements make 4 bytes.
EFI_STATUS Firmware::pci_access(bool write, EFI_PCI_IO_PROTOCOL* self,
                                EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                void* buffer)
{
    EFI_STATUS status;
    if (enter(write ? "PciIo.Pci.Write" : "PciIo.Pci.Read", true, false, &status))
        return status;
    PciDevice& d = *pci_device_of_.at(self);
    const UINTN bytes = (UINTN(1) << width) * count;
    // Refuses wider or special access widths, ranges that leave the configuration space and
    // offsets that are not a multiple of the element size.
    if (width > EfiPciIoWidthUint32 || offset + bytes > d.config.size() || offset % (1u << width))
        return leave(EFI_INVALID_PARAMETER);
    if (write) {
        if (d.write_answer != EFI_SUCCESS)
            return leave(d.write_answer);
        std::memcpy(&d.config[offset], buffer, bytes);
        // Only single 16-bit writes, the size of the command register, are logged; others change
        // the configuration space without an entry.
        if (width == EfiPciIoWidthUint16 && count == 1)
            d.writes.push_back({offset, d.config16(offset)});
        return leave(EFI_SUCCESS);
    }
    // An answer is keyed by the exact start offset of the read and leaves the caller's buffer
    // untouched.
    if (auto it = d.read_answers.find(offset); it != d.read_answers.end())
        return leave(it->second);
    std::memcpy(buffer, &d.config[offset], bytes);
    return leave(EFI_SUCCESS);
}

// The returned object holds the logs that get_event_log() reports, so a test can fill them in
// after the protocol is installed.
Tcg2& Firmware::add_tcg2()
{
    auto* protocol = static_cast<EFI_TCG2_PROTOCOL*>(internal_alloc(sizeof(EFI_TCG2_PROTOCOL)));
    protocol->GetEventLog = fake::get_event_log;
    Tcg2& tcg2 = tcg2s_.emplace_back();
    tcg2_of_[protocol] = &tcg2;
    install_protocol(new_handle(), EFI_TCG2_PROTOCOL_GUID, protocol);
    return tcg2;
}

EFI_STATUS Firmware::get_event_log(EFI_TCG2_PROTOCOL* self, UINT32 format,
                                   EFI_PHYSICAL_ADDRESS* location,
                                   EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated)
{
    EFI_STATUS status;
    if (enter("GetEventLog", true, false, &status))
        return status;
    Tcg2& tcg2 = *tcg2_of_.at(self);
    // Formats are recorded in the order in which the stub tries them, refused ones included.
    tcg2.requests.push_back(format);
    if (format < 1 || format > 2 || location == nullptr || last_entry == nullptr ||
        truncated == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    // The format number, 1 or 2 after the check above, is used directly as the index.
    const Tcg2::Log& log = tcg2.logs[format];
    if (log.status != EFI_SUCCESS)
        return leave(log.status);
    *location = log.location;
    *last_entry = log.last_entry;
    *truncated = log.truncated;
    return leave(EFI_SUCCESS);
}

// The size given in LoadOptionsSize is in bytes and includes the terminator: two characters give
// 6. The terminator needs no code of its own because internal_alloc() clears the memory.
void Firmware::set_load_options(const std::u16string& text)
{
    auto* buffer = static_cast<CHAR16*>(internal_alloc((text.size() + 1) * 2));
    std::memcpy(buffer, text.data(), text.size() * 2);
    loaded_image_->LoadOptions = buffer;
    loaded_image_->LoadOptionsSize = UINT32((text.size() + 1) * 2);
}

// For contents that are no proper string: nothing is added, not even a terminator. An empty vector
// gives a null pointer with size 0.
void Firmware::set_load_options_bytes(const std::vector<UINT8>& bytes)
{
    // Followed by an inaccessible page, so that a read past the given bytes
    // faults.
    auto* at = static_cast<UINT8*>(guarded_alloc(bytes.size()));
    if (!bytes.empty())
        std::memcpy(at, bytes.data(), bytes.size());
    loaded_image_->LoadOptions = bytes.empty() ? nullptr : at;
    loaded_image_->LoadOptionsSize = UINT32(bytes.size());
}

void Firmware::clear_load_options()
{
    loaded_image_->LoadOptions = nullptr;
    loaded_image_->LoadOptionsSize = 0;
}

// Makes one call of a service fail: `occurrence` counts the calls of that service, starting at 1.
// Other calls of it proceed as usual.
void Firmware::fail(const std::string& service, int occurrence, EFI_STATUS status)
{
    failures_.push_back({service, occurrence, status});
}

// Selects the call by its position among the calls of all services together, starting at 1. A loop
// over the number can thus make each step of a boot fail in turn.
void Firmware::fail_call_number(int number, EFI_STATUS status)
{
    numbered_failures_[number] = status;
}

// Opens a service call: counts and logs it, checks that it is allowed at this point, runs the
// test's hook and looks for a planned failure. On true the planned status is already in *status
// and in the log, and the service has to return it without doing its work. On false the service
// proceeds and ends through leave().
bool Firmware::enter(const char* service, bool boot_service, bool memory_service,
                     EFI_STATUS* status)
{
    // Both counters start at 1, to agree with fail() and fail_call_number().
    const int occurrence = ++per_service_[service];
    const int number = int(calls_.size()) + 1;
    // A breach is recorded but the call still goes on, so a test sees it as a violation instead of
    // as a changed control flow. After a failed ExitBootServices the memory services and another
    // exit attempt remain allowed.
    if (boot_service && exited_)
        violations_.push_back(std::string(service) + " after ExitBootServices");
    else if (boot_service && exit_failed_ && !memory_service)
        violations_.push_back(std::string(service) + " after a failed ExitBootServices");
    calls_.push_back({service, EFI_SUCCESS});
    // The hook runs before the planned failures are searched, so it can still plan one for the
    // call in progress.
    if (on_call)
        on_call(service, occurrence);
    // A failure planned by service name takes precedence over one planned by call number.
    for (const Failure& f : failures_)
        if (f.service == service && f.occurrence == occurrence) {
            *status = calls_.back().status = f.status;
            return true;
        }
    if (auto it = numbered_failures_.find(number); it != numbered_failures_.end()) {
        *status = calls_.back().status = it->second;
        return true;
    }
    return false;
}

// Completes the log entry opened by enter(). It writes to the last entry, so no other service call
// may be logged between the two.
EFI_STATUS Firmware::leave(EFI_STATUS status)
{
    calls_.back().status = status;
    return status;
}

// Includes calls that were made to fail.
int Firmware::call_count(const std::string& service) const
{
    auto it = per_service_.find(service);
    return it == per_service_.end() ? 0 : it->second;
}

// Derives the current map from the fixed regions and the page allocations. Conventional memory is
// split around each allocation: a region 0x100000 to 0x110000 with 0x104000 to 0x106000 allocated
// gives 4 free pages, 2 allocated ones and 10 free ones. Pool blocks do not appear as entries of
// their own.
std::vector<EFI_MEMORY_DESCRIPTOR> Firmware::memory_map() const
{
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    auto add = [&](UINT32 type, UINT64 start, UINT64 end, UINT64 attribute) {
        // Drops empty pieces, which arise when an allocation touches the region's edge or another
        // allocation.
        if (end > start)
            map.push_back({type, start, 0, (end - start) / PAGE, attribute});
    };
    // pages_ is in the order of allocation, but the walk below needs ascending addresses, so it
    // works on a sorted copy.
    std::vector<PageRange> sorted = pages_;
    std::sort(sorted.begin(), sorted.end(),
              [](const PageRange& a, const PageRange& b) { return a.start < b.start; });
    for (const Region& r : regions_) {
        const UINT64 end = r.start + r.pages * PAGE;
        if (r.type != EfiConventionalMemory) {
            add(r.type, r.start, end, r.attribute);
            continue;
        }
        UINT64 at = r.start;
        for (const PageRange& p : sorted) {
            if (p.end <= r.start || p.start >= end)
                continue;
            add(EfiConventionalMemory, at, p.start, r.attribute);
            add(p.type, std::max(p.start, r.start), std::min(p.end, end), r.attribute);
            at = std::min(p.end, end);
        }
        add(EfiConventionalMemory, at, end, r.attribute);
    }
    return map;
}

// Picks the highest place that fits, over all free pieces, unless the caller demands a fixed
// address. The range is entered in pages_, so the next map shows it with the requested type.
EFI_STATUS Firmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                    UINTN pages, EFI_PHYSICAL_ADDRESS* memory)
{
    EFI_STATUS status;
    if (enter("AllocatePages", true, true, &status))
        return status;
    if (pages == 0 || memory == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    const UINT64 size = UINT64(pages) * PAGE;
    std::optional<UINT64> found;
    // Candidates: the conventional pieces of the current map.
    for (const EFI_MEMORY_DESCRIPTOR& d : memory_map()) {
        if (d.Type != EfiConventionalMemory)
            continue;
        const UINT64 start = d.PhysicalStart;
        const UINT64 end = start + d.NumberOfPages * PAGE;
        if (type == AllocateAddress) {
            // A fixed address must be page-aligned, and the whole range must lie in one free
            // piece.
            if (*memory % PAGE == 0 && *memory >= start && *memory + size <= end)
                found = *memory;
        } else {
            // The caller's value is the highest address the block may use, hence the + 1. With a
            // maximum of 0x10FFFF and enough free memory below it, two pages go to 0x10E000.
            const UINT64 limit = type == AllocateMaxAddress ? *memory + 1 : ~UINT64(0);
            UINT64 top = std::min(end, limit) & ~(PAGE - 1);
            // Tested as a sum, so that `top - size` cannot wrap below the start of the piece.
            if (top >= start + size) {
                const UINT64 at = top - size;
                if (!found || at > *found)
                    found = at;
            }
        }
    }
    if (!found)
        return leave(EFI_NOT_FOUND);
    pages_.push_back({*found, *found + size, memory_type});
    // A change of the map invalidates the key of an earlier GetMemoryMap, which
    // exit_boot_services() then refuses.
    ++map_key_;
    *memory = *found;
    return leave(EFI_SUCCESS);
}

// Frees a range that may be part of one allocation or span several adjoining ones.
EFI_STATUS Firmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    EFI_STATUS status;
    if (enter("FreePages", true, true, &status))
        return status;
    const UINT64 end = memory + UINT64(pages) * PAGE;
    // The whole range must be allocated (possibly by several calls).
    UINT64 covered = 0;
    // Adds up how much of the range the allocations cover. Since allocations do not overlap, the
    // sum equals the length of the range exactly when no page of it is free.
    for (const PageRange& p : pages_)
        if (p.end > memory && p.start < end)
            covered += std::min(p.end, end) - std::max(p.start, memory);
    if (pages == 0 || memory % PAGE != 0 || covered != end - memory)
        return leave(EFI_NOT_FOUND);
    std::vector<PageRange> kept;
    for (const PageRange& p : pages_) {
        if (p.end <= memory || p.start >= end) {
            kept.push_back(p);
            continue;
        }
        // What lies outside the freed range survives with its type: freeing the second page of a
        // four-page block leaves pieces of one and two pages.
        if (p.start < memory)
            kept.push_back({p.start, memory, p.type});
        if (p.end > end)
            kept.push_back({end, p.end, p.type});
    }
    pages_ = kept;
    ++map_key_;
    return leave(EFI_SUCCESS);
}

// Writes the map with a stride of descriptor_size, which a test can set larger than the structure.
// Reading the map leaves the key unchanged, but allocating a buffer for it changes the key, so the
// caller has to fetch the map after its last allocation.
EFI_STATUS Firmware::get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                    UINTN* desc_size, UINT32* desc_version)
{
    EFI_STATUS status;
    if (enter("GetMemoryMap", true, true, &status))
        return status;
    if (size == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    const std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = memory_map();
    const UINTN needed = descriptors.size() * descriptor_size;
    // Filled in even when the buffer proves too small, so the caller can add room for further
    // entries before it retries. The key and version are given only on success.
    if (desc_size != nullptr)
        *desc_size = descriptor_size;
    if (*size < needed) {
        *size = needed;
        return leave(EFI_BUFFER_TOO_SMALL);
    }
    if (map == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    auto* out = reinterpret_cast<UINT8*>(map);
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        UINT8* at = out + i * descriptor_size;
        std::memcpy(at, &descriptors[i], std::min<UINTN>(descriptor_size, sizeof(descriptors[i])));
        // The tail of an enlarged entry holds a pattern, so code that steps by sizeof instead of
        // the reported size reads nonsense and is noticed.
        if (descriptor_size > sizeof(descriptors[i]))
            std::memset(at + sizeof(descriptors[i]), 0xAB, descriptor_size - sizeof(descriptors[i]));
    }
    *size = map_size_past_buffer != 0 ? *size + map_size_past_buffer : needed;
    if (key != nullptr)
        *key = map_key_;
    if (desc_version != nullptr)
        *desc_version = descriptor_version;
    return leave(EFI_SUCCESS);
}

EFI_STATUS Firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer)
{
    EFI_STATUS status;
    if (enter("AllocatePool", true, true, &status))
        return status;
    if (buffer == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    *buffer = pool_block(type, size);
    return leave(EFI_SUCCESS);
}

// Allocates and registers a pool block without logging a service call. query_mode() uses it too,
// so the block it returns counts as live until FreePool.
void* Firmware::pool_block(EFI_MEMORY_TYPE type, std::size_t size)
{
    // Fresh memory for every block, filled with a pattern: nothing is
    // zero unless the stub clears it.
    void* p;
    if (guard_pool_blocks) {
        p = guarded_alloc(size);
        std::memset(p, 0xA5, size);
    } else {
        // The 16 extra bytes carry the pattern as well, so a small read past the end does not meet
        // zeros or the next block.
        p = internal_alloc(size + 16);
        std::memset(p, 0xA5, size + 16);
    }
    pool_[reinterpret_cast<UINT64>(p)] = {true, type, reinterpret_cast<UINT64>(p), UINT64(size)};
    // The map itself stays the same, but the key changes as for page allocations, so an
    // AllocatePool after GetMemoryMap makes the key stale.
    ++map_key_;
    return p;
}

// Accepts exactly the addresses that pool_block() returned. The entry is removed, so a second free
// of the same block is refused.
EFI_STATUS Firmware::free_pool(void* buffer)
{
    EFI_STATUS status;
    if (enter("FreePool", true, true, &status))
        return status;
    auto it = pool_.find(reinterpret_cast<UINT64>(buffer));
    if (it == pool_.end())
        return leave(EFI_INVALID_PARAMETER);
    // Overwrites the block so that later use of it shows. Its memory is not handed out again,
    // which keeps the pattern in place.
    std::memset(buffer, 0xDD, it->second.size);
    pool_.erase(it);
    ++map_key_;
    return leave(EFI_SUCCESS);
}

// Success means that the handle has the protocol; the interface itself can be null, as for the
// console marker that add_gop() installs.
EFI_STATUS Firmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface)
{
    EFI_STATUS status;
    if (enter("HandleProtocol", true, false, &status))
        return status;
    for (const Protocol& p : protocols_)
        if (p.handle == handle && efi_guid_equal(p.guid, *guid)) {
            *interface = p.interface;
            return leave(EFI_SUCCESS);
        }
    return leave(EFI_UNSUPPORTED);
}

// Works in two steps for a caller that does not know the number of handles: too small a size is
// answered with the size needed, for example 24 bytes for three 8-byte handles. Nothing found is
// reported before the size is looked at.
EFI_STATUS Firmware::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid,
                                   UINTN* size, EFI_HANDLE* buffer)
{
    EFI_STATUS status;
    if (enter("LocateHandle", true, false, &status))
        return status;
    if (type != ByProtocol || size == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    std::vector<EFI_HANDLE> found;
    for (const Protocol& p : protocols_)
        if (efi_guid_equal(p.guid, *guid))
            found.push_back(p.handle);
    if (found.empty())
        return leave(EFI_NOT_FOUND);
    const UINTN needed = found.size() * sizeof(EFI_HANDLE);
    if (*size < needed) {
        *size = needed;
        return leave(EFI_BUFFER_TOO_SMALL);
    }
    std::copy(found.begin(), found.end(), buffer);
    *size = needed;
    return leave(EFI_SUCCESS);
}

// With several instances, the one installed first is returned.
EFI_STATUS Firmware::locate_protocol(const EFI_GUID* guid, void** interface)
{
    EFI_STATUS status;
    if (enter("LocateProtocol", true, false, &status))
        return status;
    for (const Protocol& p : protocols_)
        if (efi_guid_equal(p.guid, *guid)) {
            *interface = p.interface;
            return leave(EFI_SUCCESS);
        }
    return leave(EFI_NOT_FOUND);
}

// Copies the list into the array that the system table points at. Old entries may remain behind
// the new end, so readers have to go by NumberOfTableEntries.
void Firmware::rebuild_table_array()
{
    std::copy(tables_.begin(), tables_.end(), table_array_);
    system_table_->NumberOfTableEntries = tables_.size();
}

// Set-up by the test: appends without a log entry and without a search for the GUID. If a GUID is
// added twice, table() returns the first.
void Firmware::install_table(const EFI_GUID& guid, void* table)
{
    tables_.push_back({guid, table});
    rebuild_table_array();
}

void* Firmware::table(const EFI_GUID& guid) const
{
    for (const EFI_CONFIGURATION_TABLE& t : tables_)
        if (efi_guid_equal(t.VendorGuid, guid))
            return t.VendorTable;
    return nullptr;
}

std::vector<EFI_CONFIGURATION_TABLE> Firmware::tables() const { return tables_; }

// One call covers three cases: a null table removes the entry, a known GUID gets its pointer
// replaced, and a new GUID is appended while the array has room.
EFI_STATUS Firmware::install_configuration_table(const EFI_GUID* guid, void* table)
{
    EFI_STATUS status;
    if (enter("InstallConfigurationTable", true, false, &status))
        return status;
    if (guid == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    auto it = std::find_if(tables_.begin(), tables_.end(), [&](const EFI_CONFIGURATION_TABLE& t) {
        return efi_guid_equal(t.VendorGuid, *guid);
    });
    if (table == nullptr) {
        if (it == tables_.end())
            return leave(EFI_NOT_FOUND);
        tables_.erase(it);
    } else if (it != tables_.end()) {
        it->VendorTable = table;
    } else {
        if (tables_.size() == 64)
            return leave(EFI_OUT_OF_RESOURCES);
        tables_.push_back({*guid, table});
    }
    rebuild_table_array();
    return leave(EFI_SUCCESS);
}

// Ends boot services when the image handle is right and the key belongs to the current map. On any
// refusal exit_failed_ is set, which from then on limits the stub to the services that enter()
// accepts as memory services.
EFI_STATUS Firmware::exit_boot_services(EFI_HANDLE handle, UINTN key)
{
    EFI_STATUS status;
    if (enter("ExitBootServices", true, true, &status)) {   // a retry is allowed
        exit_failed_ = true;
        return status;
    }
    // Simulates a map that changes between GetMemoryMap and the exit. With a value of 2, two
    // attempts are refused and the key moves on both times; the third succeeds if it uses a
    // freshly fetched key.
    if (stale_exit_answers > 0) {
        --stale_exit_answers;
        ++map_key_;
        exit_failed_ = true;
        return leave(EFI_INVALID_PARAMETER);
    }
    if (handle != image_handle_ || key != map_key_) {
        exit_failed_ = true;
        return leave(EFI_INVALID_PARAMETER);
    }
    exited_ = true;
    return leave(EFI_SUCCESS);
}

// A runtime service, so it is not entered as a boot service, and its place after the exit is
// checked here. The call is recorded and its configured status returned even when it comes too
// early or twice.
EFI_STATUS Firmware::set_virtual_address_map(UINTN size, UINTN desc_size, UINT32 version,
                                             EFI_MEMORY_DESCRIPTOR* map)
{
    EFI_STATUS status;
    if (enter("SetVirtualAddressMap", false, false, &status))
        return status;
    if (!exited_)
        violations_.push_back("SetVirtualAddressMap before ExitBootServices");
    if (virtual_map_set)
        violations_.push_back("SetVirtualAddressMap called twice");
    virtual_map_set = true;
    virtual_map_desc_size = desc_size;
    virtual_map_desc_version = version;
    const auto* bytes = reinterpret_cast<const UINT8*>(map);
    // A copy, so the test can examine the map after the stub has reused or released its buffer.
    virtual_map_bytes.assign(bytes, bytes + size);
    return leave(set_virtual_address_map_status);
}

// A variable is identified by name and GUID together; setting the same pair again replaces the
// value.
void Firmware::set_variable(const std::u16string& name, const EFI_GUID& guid,
                            const Variable& value)
{
    variables_[{name, guid_key(guid)}] = value;
}

// Available after the exit as well, since it is entered as a runtime service.
EFI_STATUS Firmware::get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                  UINTN* size, void* data)
{
    EFI_STATUS status;
    if (enter("GetVariable", false, false, &status))
        return status;
    auto it = variables_.find({std::u16string(name), guid_key(*guid)});
    if (it == variables_.end())
        return leave(EFI_NOT_FOUND);
    const Variable& v = it->second;
    // Given before the size check, so a caller that only asks for the size receives the attributes
    // too.
    if (attributes != nullptr)
        *attributes = v.attributes;
    if (*size < v.data.size()) {
        *size = v.data.size();
        return leave(EFI_BUFFER_TOO_SMALL);
    }
    if (!v.data.empty())
        std::memcpy(data, v.data.data(), v.data.size());
    *size = v.reported_size.value_or(v.data.size());
    return leave(EFI_SUCCESS);
}

// Console output is not passed to enter() as a boot service, so the two checks for late calls are
// made here. The text is kept even when the call is a violation.
EFI_STATUS Firmware::output_string(const CHAR16* text)
{
    EFI_STATUS status;
    if (enter("OutputString", false, false, &status))
        return status;
    if (exited_)
        violations_.push_back("OutputString after ExitBootServices");
    else if (exit_failed_)
        violations_.push_back("OutputString after a failed ExitBootServices");
    output_.emplace_back(text);
    return leave(EFI_SUCCESS);
}

// The new event is not armed and cannot end a wait until set_timer() is called on it.
EFI_STATUS Firmware::create_event(UINT32 type, EFI_EVENT* event)
{
    EFI_STATUS status;
    if (enter("CreateEvent", true, false, &status))
        return status;
    *event = reinterpret_cast<EFI_EVENT>(next_event_++ * 16);
    events_[*event] = {type, false};
    return leave(EFI_SUCCESS);
}

// Only an event created with the timer flag is accepted. The trigger time is recorded, not waited
// for: an armed timer counts as expired at the next wait_for_event().
EFI_STATUS Firmware::set_timer(EFI_EVENT event, UINT32 type, UINT64 trigger)
{
    EFI_STATUS status;
    if (enter("SetTimer", true, false, &status))
        return status;
    auto it = events_.find(event);
    if (it == events_.end() || !(it->second.type & EVT_TIMER))
        return leave(EFI_INVALID_PARAMETER);
    timers.push_back({it->second.type, type, trigger});
    it->second.armed = true;
    return leave(EFI_SUCCESS);
}

// Returns at once. A pending key wins over an armed timer, wherever the two stand in the list, so
// tests with keys prepared do not depend on timeouts.
EFI_STATUS Firmware::wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index)
{
    EFI_STATUS status;
    if (enter("WaitForEvent", true, false, &status))
        return status;
    waits.emplace_back(events, events + count);
    for (UINTN i = 0; i < count; ++i)
        if (!keys.empty() && events[i] == con_in_->WaitForKey) {
            *index = i;
            return leave(EFI_SUCCESS);
        }
    for (UINTN i = 0; i < count; ++i)
        if (auto it = events_.find(events[i]); it != events_.end() && it->second.armed) {
            *index = i;
            return leave(EFI_SUCCESS);
        }
    // Real firmware would block here for good; the fake records a violation and returns an error
    // so that the test ends.
    violations_.push_back("WaitForEvent on events that never fire");
    return leave(EFI_INVALID_PARAMETER);
}

// The event is forgotten, so closing it twice gives an error.
EFI_STATUS Firmware::close_event(EFI_EVENT event)
{
    EFI_STATUS status;
    if (enter("CloseEvent", true, false, &status))
        return status;
    if (events_.erase(event) == 0)
        return leave(EFI_INVALID_PARAMETER);
    return leave(EFI_SUCCESS);
}

// Takes the keys in the order in which the test queued them. An empty queue is the normal "no key
// yet" answer.
EFI_STATUS Firmware::read_key_stroke(EFI_INPUT_KEY* key)
{
    EFI_STATUS status;
    if (enter("ReadKeyStroke", true, false, &status))
        return status;
    if (keys.empty())
        return leave(EFI_NOT_READY);
    *key = keys.front();
    keys.erase(keys.begin());
    return leave(EFI_SUCCESS);
}

// Builds a graphics output on a new handle, with its mode structures in arena memory. The setup is
// copied, so later changes to the caller's Gop have no effect.
EFI_HANDLE Firmware::add_gop(const Gop& gop)
{
    auto* protocol = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
        internal_alloc(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL)));
    auto* mode = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE*>(
        internal_alloc(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE)));
    auto* info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
        internal_alloc(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
    protocol->QueryMode = fake::query_mode;
    protocol->SetMode = fake::set_mode;
    protocol->Mode = mode;
    // A test may announce a number of modes that differs from the list; query_mode() and
    // set_mode() check both limits for that reason.
    mode->MaxMode = gop.max_mode.value_or(UINT32(gop.modes.size()));
    mode->Mode = gop.current;
    mode->Info = info;
    mode->SizeOfInfo = sizeof *info;
    // A current mode outside the list leaves the mode information and framebuffer address zero.
    if (gop.current < gop.modes.size()) {
        *info = gop.modes[gop.current].info;
        mode->FrameBufferBase = gop.modes[gop.current].framebuffer_base;
    }
    const EFI_HANDLE handle = new_handle();
    install_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, protocol);
    // The console marker is recognised by its presence on the handle and has no interface.
    if (gop.console_out)
        install_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
    gops_.push_back({gop, handle, protocol});
    return handle;
}

UINT32 Firmware::gop_current_mode(EFI_HANDLE handle) const
{
    for (const GopState& g : gops_)
        if (g.handle == handle)
            return g.protocol->Mode->Mode;
    throw std::logic_error("no GOP on that handle");
}

// Finds the setup that belongs to a protocol pointer; a pointer from elsewhere is a violation and
// gives null.
Firmware::GopState* Firmware::gop_state(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop)
{
    for (GopState& g : gops_)
        if (g.protocol == gop)
            return &g;
    violations_.push_back("GOP call with an unknown This");
    return nullptr;
}

EFI_STATUS Firmware::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 mode, UINTN* size,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info)
{
    EFI_STATUS status;
    if (enter("QueryMode", true, false, &status))
        return status;
    GopState* g = gop_state(gop);
    if (g == nullptr || size == nullptr || info == nullptr)
        return leave(EFI_INVALID_PARAMETER);
    // Checks the list as well as MaxMode, so an announced mode without an entry is refused instead
    // of being read past the end.
    if (mode >= gop->Mode->MaxMode || mode >= g->setup.modes.size()) {
        violations_.push_back("QueryMode of mode " + std::to_string(mode) + " past MaxMode");
        return leave(EFI_INVALID_PARAMETER);
    }
    if (g->setup.modes[mode].query_fails)
        return leave(EFI_DEVICE_ERROR);
    // The answer is a pool block that the caller owns and has to release with FreePool. It also
    // changes the map key, as other pool allocations do.
    auto* answer = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
        pool_block(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
    *answer = g->setup.modes[mode].info;
    *size = sizeof *answer;
    *info = answer;
    return leave(EFI_SUCCESS);
}

EFI_STATUS Firmware::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 mode)
{
    EFI_STATUS status;
    if (enter("SetMode", true, false, &status))
        return status;
    // Records the attempt before it is judged, so refused modes appear in the list too.
    set_modes.push_back(mode);
    GopState* g = gop_state(gop);
    if (g == nullptr || mode >= gop->Mode->MaxMode || mode >= g->setup.modes.size())
        return leave(EFI_UNSUPPORTED);
    if (g->setup.set_mode_status != EFI_SUCCESS)
        return leave(g->setup.set_mode_status);
    // Updates the shared mode structure in place, so the pointers a caller took from it stay
    // valid. A refused call leaves the previous mode there.
    gop->Mode->Mode = mode;
    *gop->Mode->Info = g->setup.modes[mode].info;
    gop->Mode->FrameBufferBase = g->setup.modes[mode].framebuffer_base;
    return leave(EFI_SUCCESS);
}

// The file system protocol comes into being with the first file. Without files the boot device has
// none, and a lookup of the protocol on it fails.
void Firmware::add_file(const std::u16string& name, const File& file)
{
    if (file_system_ == nullptr) {
        file_system_ = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(
            internal_alloc(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL)));
        file_system_->Revision = 0x00010000;
        file_system_->OpenVolume = fake::open_volume;
        install_protocol(loaded_image_->DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                         file_system_);
    }
    files_[name] = file;
}

// Counts root directories as well as files. A result other than 0 after a run means that the stub
// left a handle unclosed.
std::size_t Firmware::open_file_handles() const
{
    std::size_t n = 0;
    for (const auto& [handle, state] : file_handles_)
        n += state.open ? 1 : 0;
    return n;
}

EFI_FILE_PROTOCOL* Firmware::new_file_handle(const std::u16string& name, bool root)
{
    auto* file = static_cast<EFI_FILE_PROTOCOL*>(internal_alloc(sizeof(EFI_FILE_PROTOCOL)));
    file->Revision = 0x00010000;
    file->Open = fake::file_open;
    file->Close = fake::file_close;
    file->Read = fake::file_read;
    file->GetInfo = fake::file_get_info;
    // The state stays in the map after a close, marked as not open, so that further use of the
    // handle can be told apart and reported.
    file_handles_[file] = {name, root, true, 0};
    return file;
}

EFI_STATUS Firmware::open_volume(EFI_FILE_PROTOCOL** root)
{
    EFI_STATUS status;
    if (enter("OpenVolume", true, false, &status))
        return status;
    *root = new_file_handle(u"", true);
    return leave(EFI_SUCCESS);
}

EFI_STATUS Firmware::file_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file,
                               const CHAR16* name, UINT64 mode)
{
    EFI_STATUS status;
    if (enter("Open", true, false, &status))
        return status;
    // Names and modes are recorded before the handle and the name are checked.
    opened_names.emplace_back(name);
    open_modes.push_back(mode);
    auto it = file_handles_.find(self);
    // Files can be opened from a root directory alone, and the name must equal the one given to
    // add_file(), including separators and case.
    if (it == file_handles_.end() || !it->second.open || !it->second.root) {
        violations_.push_back("Open on a handle that is no open root directory");
        return leave(EFI_INVALID_PARAMETER);
    }
    if (files_.find(name) == files_.end())
        return leave(EFI_NOT_FOUND);
    *file = new_file_handle(name, false);
    return leave(EFI_SUCCESS);
}

EFI_STATUS Firmware::file_close(EFI_FILE_PROTOCOL* self)
{
    EFI_STATUS status;
    if (enter("Close", true, false, &status))
        return status;
    auto it = file_handles_.find(self);
    if (it == file_handles_.end() || !it->second.open) {
        violations_.push_back("Close of a file handle that is not open");
        return leave(EFI_INVALID_PARAMETER);
    }
    it->second.open = false;
    return leave(EFI_SUCCESS);
}

// Reads from the handle's position and advances it. Fewer bytes than requested are a success, and
// 0 bytes mean the end of the file, so the caller has to go by the size it gets back.
EFI_STATUS Firmware::file_read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer)
{
    EFI_STATUS status;
    if (enter("Read", true, false, &status))
        return status;
    read_sizes.push_back(*size);
    auto it = file_handles_.find(self);
    if (it == file_handles_.end() || !it->second.open || it->second.root) {
        violations_.push_back("Read of a handle that is no open file");
        return leave(EFI_INVALID_PARAMETER);
    }
    const File& f = files_.at(it->second.name);
    // What is left of the file, or 0 at its end: for 1000 bytes at position 900, a request of 512
    // yields 100.
    UINT64 count = std::min<UINT64>(*size, f.data.size() - std::min<UINT64>(it->second.position,
                                                                           f.data.size()));
    // Forces short reads on callers that expect a whole file from one call.
    if (f.read_chunk != 0)
        count = std::min<UINT64>(count, f.read_chunk);
    // A reader that keeps asking at the end would never stop.
    if (count == 0 && *size != 0 && ++it->second.empty_reads > 100) {
        violations_.push_back("Read goes on at the end of the file");
        return leave(EFI_DEVICE_ERROR);
    }
    if (count != 0)
        std::memcpy(buffer, f.data.data() + it->second.position, count);
    it->second.position += count;
    *size = count;
    return leave(EFI_SUCCESS);
}

// Answers in the two-step manner of locate_handle(): too small a buffer gets the size needed. That
// size covers the structure and the name with its terminator, so a name of 6 characters adds 14
// bytes.
EFI_STATUS Firmware::file_get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                                   void* buffer)
{
    EFI_STATUS status;
    if (enter("GetInfo", true, false, &status))
        return status;
    auto it = file_handles_.find(self);
    if (it == file_handles_.end() || !it->second.open) {
        violations_.push_back("GetInfo of a handle that is not open");
        return leave(EFI_INVALID_PARAMETER);
    }
    if (!efi_guid_equal(*type, EFI_FILE_INFO_ID))
        return leave(EFI_UNSUPPORTED);
    const std::u16string& name = it->second.name;
    const UINTN needed = sizeof(EFI_FILE_INFO) + (name.size() + 1) * 2;
    if (*size < needed) {
        *size = needed;
        return leave(EFI_BUFFER_TOO_SMALL);
    }
    const File& f = files_.at(name);
    EFI_FILE_INFO info{};
    info.Size = needed;
    // The reported size can differ from the data, which lets a test present a file that ends
    // earlier or later than its information says.
    info.FileSize = f.reported_size.value_or(f.data.size());
    // Rounded up to whole 512-byte blocks: 1000 bytes become 1024.
    info.PhysicalSize = (f.data.size() + 511) & ~UINT64(511);
    std::memcpy(buffer, &info, sizeof info);
    std::memcpy(static_cast<UINT8*>(buffer) + sizeof info, name.c_str(), (name.size() + 1) * 2);
    *size = needed;
    return leave(EFI_SUCCESS);
}

// The concatenation of the strings from OutputString in the order of the calls, so a line printed
// in pieces appears whole.
std::u16string Firmware::console16() const
{
    std::u16string all;
    for (const std::u16string& s : output_)
        all += s;
    return all;
}

std::string Firmware::console() const { return utf8(console16()); }

// Pool blocks and page ranges that are not yet freed, for leak checks. A partly freed page
// allocation appears as its remaining pieces.
std::vector<Allocation> Firmware::live_allocations() const
{
    std::vector<Allocation> live;
    for (const auto& [address, a] : pool_)
        live.push_back(a);
    for (const PageRange& p : pages_)
        live.push_back({false, p.type, p.start, p.end - p.start});
    return live;
}

// Matches the start of an allocation; an address in its middle finds nothing.
std::optional<Allocation> Firmware::allocation_at(UINT64 address) const
{
    for (const Allocation& a : live_allocations())
        if (a.address == address)
            return a;
    return std::nullopt;
}

std::string utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // Joins a surrogate pair into one code point: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A surrogate without its partner is passed on as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

// The usual text form, 36 characters plus the terminator. The first two bytes of Data4 form a
// group of their own.
std::string guid_text(const EFI_GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace fake
