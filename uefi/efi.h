// UEFI types used by the loader stub, written from the UEFI standard: only
// what the stub calls or reads. On 32-bit ARM, UINTN and pointers are 32 bits
// and 64-bit fields are 8-byte aligned; the static_asserts at the end pin that
// layout wherever the build is 32-bit. Host tests build the same definitions
// with 64-bit pointers behind a fake firmware.
#pragma once

#include <cstddef>
#include <cstdint>

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using UINTN = std::uintptr_t;
using BOOLEAN = std::uint8_t;
using CHAR16 = char16_t;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

// Status codes (error codes have the top bit set).
inline constexpr EFI_STATUS EFI_ERROR_BIT = EFI_STATUS(1) << (sizeof(EFI_STATUS) * 8 - 1);
// With a 32-bit UINTN, efi_error(2) is 0x80000002; with a 64-bit one it is 0x8000000000000002.
// Since the bit follows the width of EFI_STATUS, compare against these constants and not against
// literal numbers.
inline constexpr EFI_STATUS efi_error(UINTN code) { return EFI_ERROR_BIT | code; }

// Warnings are nonzero without the top bit, so a test against EFI_SUCCESS counts them as failures
// too.
inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error(1);
// From ExitBootServices this means the map key is stale; exit_boot_services_with_retry reads the
// map again and tries once more on this code alone.
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error(4);
// Calls that take a size by pointer return this after storing the size they need, so the caller
// can allocate and repeat the call.
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error(5);
inline constexpr EFI_STATUS EFI_NOT_READY = efi_error(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error(7);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error(9);
inline constexpr EFI_STATUS EFI_NOT_FOUND = efi_error(14);
inline constexpr EFI_STATUS EFI_TIMEOUT = efi_error(18);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error(26);
inline constexpr EFI_STATUS EFI_END_OF_FILE = efi_error(31);

// The first three fields are integers in the machine's byte order and Data4 is plain bytes. On a
// little-endian machine a Data1 of 0xb1b621d5 lies in memory as d5 21 b6 b1, which matters when a
// GUID is compared with raw bytes.
struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;   // "IBI SYST"

// Leads the system table and both service tables. Its 24 bytes put the first service slot at
// offset 24 whatever the pointer size.
struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
};

// The fixed 32-bit underlying type keeps arguments and fields of this type at the width the
// firmware expects, instead of leaving it to the compiler.
enum EFI_MEMORY_TYPE : UINT32 {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
};

// The type decides how AllocatePages reads the address passed in through Memory: ignored for
// AllocateAnyPages, the highest address the block may reach for AllocateMaxAddress, and the exact
// start for AllocateAddress.
enum EFI_ALLOCATE_TYPE : UINT32 {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

// With ByProtocol, LocateHandle matches on its Protocol argument and ignores SearchKey.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

// Bit 63 of Attribute, so the test needs the full 64-bit field. Regions with this bit stay in use
// by the firmware after ExitBootServices and are the ones build_runtime_map gives virtual
// addresses.
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000;
// The page size of the UEFI interface, in which NumberOfPages and the Pages arguments count: 512
// pages are 2 MiB.
inline constexpr UINT32 EFI_PAGE_SIZE = 4096;

// One entry of the memory map. The firmware may use a larger stride than this struct, so step
// through a map by the descriptor size it reports, never by sizeof or array indexing: with a
// reported size of 48, entry 2 starts at byte 96, not 80.
struct EFI_MEMORY_DESCRIPTOR {
    // A plain integer, since firmware may report types outside EFI_MEMORY_TYPE. Four bytes of
    // padding follow, to align PhysicalStart.
    UINT32 Type;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    // Left for the operating system to fill in before SetVirtualAddressMap; build_runtime_map
    // writes it.
    EFI_VIRTUAL_ADDRESS VirtualStart;
    UINT64 NumberOfPages;
    UINT64 Attribute;
};

// One element of the system table's ConfigurationTable array. The GUID alone tells what
// VendorTable points to, so its layout must be chosen by the GUID that matched.
struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    void* VendorTable;
};

// A key with a character sets UnicodeChar; a key without one, such as an arrow, leaves it 0 and is
// told by ScanCode.
struct EFI_INPUT_KEY {
    UINT16 ScanCode;
    CHAR16 UnicodeChar;
};

// ReadKeyStroke does not wait: it returns EFI_NOT_READY when no key is pending. To wait, pass
// WaitForKey to WaitForEvent, alone or beside a timer event.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
    EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
    EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);
    EFI_EVENT WaitForKey;
};

// Events: a timer, armed relative to now in 100 ns units.
inline constexpr UINT32 EVT_TIMER = 0x80000000;
// As SetTimer's Type, this makes the timer fire once. One second is a TriggerTime of 10,000,000.
inline constexpr UINT32 TimerRelative = 2;

// Strings are NUL-terminated UTF-16. The void* members are never called through this type but hold
// their places, so that the slots after them keep their offsets.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
    EFI_STATUS (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
    void* TestString;
    void* QueryMode;
    void* SetMode;
    void* SetAttribute;
    void* ClearScreen;
    void* SetCursorPosition;
    void* EnableCursor;
    void* Mode;
};

// A service slot that the stub never calls.
using EFI_UNUSED_SERVICE = void*;

// A table the firmware fills, so the order of members is the interface: removing, adding or moving
// a slot makes every later call jump to the wrong service. With 4-byte pointers AllocatePages sits
// at 24 + 2 * 4 = 32, the offset asserted at the end of the header. To use a slot that is marked
// unused, change its type to the right function pointer and leave it in place.
struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    EFI_UNUSED_SERVICE RaiseTPL;
    EFI_UNUSED_SERVICE RestoreTPL;
    // Memory is read and written: it carries the limit or address that Type calls for, and on
    // success receives the start of the block. It is 64 bits wide on 32-bit ARM too, so pass the
    // address of a 64-bit variable.
    EFI_STATUS (*AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory);
    EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
    // MemoryMapSize goes in as the buffer's size in bytes and comes out as the map's size, or as
    // the size needed with EFI_BUFFER_TOO_SMALL. Allocating a larger buffer can itself add
    // descriptors, so leave slack. MapKey identifies this state of the map and goes stale when the
    // map changes.
    EFI_STATUS (*GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                               UINTN* MapKey, UINTN* DescriptorSize, UINT32* DescriptorVersion);
    // The block comes uninitialised and is given back with FreePool; page blocks go back through
    // FreePages instead.
    EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
    EFI_STATUS (*FreePool)(void* Buffer);
    // An event of type EVT_TIMER alone needs no notify function; it is armed by SetTimer, waited
    // on with WaitForEvent and released with CloseEvent.
    EFI_STATUS (*CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, void* NotifyFunction,
                              void* NotifyContext, EFI_EVENT* Event);
    EFI_STATUS (*SetTimer)(EFI_EVENT Event, UINT32 Type, UINT64 TriggerTime);
    // Index receives the position in the Event array of the one that was signalled, which tells a
    // key press from a timeout when both are waited on.
    EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
    EFI_UNUSED_SERVICE SignalEvent;
    EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
    EFI_UNUSED_SERVICE CheckEvent;
    EFI_UNUSED_SERVICE InstallProtocolInterface;
    EFI_UNUSED_SERVICE ReinstallProtocolInterface;
    EFI_UNUSED_SERVICE UninstallProtocolInterface;
    EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
    // A real slot in the firmware's table. Without it LocateHandle would be looked up at 96
    // instead of 100.
    void* Reserved;
    EFI_UNUSED_SERVICE RegisterProtocolNotify;
    // BufferSize counts bytes, not handles: with 4-byte handles, 12 means three. It is updated to
    // the size used, or to the size needed with EFI_BUFFER_TOO_SMALL.
    EFI_STATUS (*LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                               void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
    // On success DevicePath is moved forward to the part of the path that the found device did not
    // match, so pass a copy if the start is still needed.
    EFI_STATUS (*LocateDevicePath)(const EFI_GUID* Protocol, void** DevicePath,
                                   EFI_HANDLE* Device);
    // Adds an entry or replaces the one with the same GUID; a null Table deletes it. Only the
    // pointer is stored, so the memory behind it must outlive the entry.
    EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID* Guid, void* Table);
    EFI_UNUSED_SERVICE LoadImage;
    EFI_UNUSED_SERVICE StartImage;
    EFI_UNUSED_SERVICE Exit;
    EFI_UNUSED_SERVICE UnloadImage;
    // MapKey must come from the latest GetMemoryMap, and an allocation in between can make it
    // stale. After success the boot services, the console among them, must not be called again;
    // runtime services remain.
    EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
    EFI_UNUSED_SERVICE GetNextMonotonicCount;
    // Microseconds here, but 100 ns units in SetTimer: 1000 stalls for 1 ms, while the same number
    // arms a timer for 0.1 ms.
    EFI_STATUS (*Stall)(UINTN Microseconds);
    EFI_UNUSED_SERVICE SetWatchdogTimer;
    EFI_UNUSED_SERVICE ConnectController;
    // A null DriverImageHandle detaches all drivers managing the controller, and a null
    // ChildHandle all of its children.
    EFI_STATUS (*DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle);
    EFI_UNUSED_SERVICE OpenProtocol;
    EFI_UNUSED_SERVICE CloseProtocol;
    EFI_UNUSED_SERVICE OpenProtocolInformation;
    EFI_UNUSED_SERVICE ProtocolsPerHandle;
    EFI_UNUSED_SERVICE LocateHandleBuffer;
    // Gives the first interface found in the system, with no say in which device it belongs to;
    // use LocateHandle and HandleProtocol where that matters.
    EFI_STATUS (*LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
    EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
    EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
    EFI_UNUSED_SERVICE CalculateCrc32;
    EFI_UNUSED_SERVICE CopyMem;
    EFI_UNUSED_SERVICE SetMem;
    // The last slot: 24 header bytes and 44 pointers of 4 bytes make the asserted size of 200.
    EFI_UNUSED_SERVICE CreateEventEx;
};

// The same rule of fixed slots holds here. This table stays valid after ExitBootServices, which is
// why finalize_device_tree_and_exit can still call SetVirtualAddressMap.
struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    EFI_UNUSED_SERVICE GetTime;
    EFI_UNUSED_SERVICE SetTime;
    EFI_UNUSED_SERVICE GetWakeupTime;
    EFI_UNUSED_SERVICE SetWakeupTime;
    // MemoryMapSize is in bytes, the entry count times DescriptorSize, and the map should hold
    // just the runtime regions. The call is valid only after ExitBootServices and takes effect
    // once; a second call is refused.
    EFI_STATUS (*SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                       UINT32 DescriptorVersion,
                                       EFI_MEMORY_DESCRIPTOR* VirtualMap);
    EFI_UNUSED_SERVICE ConvertPointer;
    // DataSize goes in as the buffer's capacity and comes out as the variable's size. Attributes
    // may be null when they are not wanted. A name is unique only together with its vendor GUID.
    EFI_STATUS (*GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                              UINT32* Attributes, UINTN* DataSize, void* Data);
    EFI_UNUSED_SERVICE GetNextVariableName;
    EFI_UNUSED_SERVICE SetVariable;
    EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
    EFI_UNUSED_SERVICE ResetSystem;
    EFI_UNUSED_SERVICE UpdateCapsule;
    EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
    EFI_UNUSED_SERVICE QueryVariableInfo;
};

// The root from which the console and both service tables are reached. With 4-byte pointers the
// fields after Hdr follow without gaps, from 24 to 72; with 8-byte pointers FirmwareRevision is
// followed by padding.
struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    EFI_BOOT_SERVICES* BootServices;
    // The length of the ConfigurationTable array, which has no end marker.
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// Describes the running image: where it was loaded, from which device, and with what options.
struct EFI_LOADED_IMAGE_PROTOCOL {
    UINT32 Revision;
    EFI_HANDLE ParentHandle;
    EFI_SYSTEM_TABLE* SystemTable;
    EFI_HANDLE DeviceHandle;
    void* FilePath;
    void* Reserved;
    // In bytes, although the options are usually UTF-16 text: 10 bytes are five units. Bound reads
    // of LoadOptions by this size, since a terminating NUL is not guaranteed.
    UINT32 LoadOptionsSize;
    void* LoadOptions;
    void* ImageBase;
    // With 4-byte pointers ImageBase ends at 36, and four bytes of padding bring this 64-bit field
    // to 40.
    UINT64 ImageSize;
    EFI_MEMORY_TYPE ImageCodeType;
    EFI_MEMORY_TYPE ImageDataType;
    EFI_UNUSED_SERVICE Unload;
};

// The first two formats name the bytes from the lowest address up. PixelBitMask defers to the
// masks in PixelInformation, and PixelBltOnly means there is no frame buffer the processor can
// write to.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    PixelBitMask = 2,
    PixelBltOnly = 3,
};

// Valid only when PixelFormat is PixelBitMask. Each mask gives a colour's bits within the pixel:
// 0x00FF0000 is eight bits starting at bit 16.
struct EFI_PIXEL_BITMASK {
    UINT32 RedMask;
    UINT32 GreenMask;
    UINT32 BlueMask;
    UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
    UINT32 Version;
    UINT32 HorizontalResolution;
    UINT32 VerticalResolution;
    UINT32 PixelFormat;   // EFI_GRAPHICS_PIXEL_FORMAT, or any other value
    EFI_PIXEL_BITMASK PixelInformation;
    // The row stride in pixels, which may exceed HorizontalResolution. For a width of 1366 and a
    // stride of 1376 at 4 bytes per pixel, row 2 starts at 2 * 1376 * 4 = 11008.
    UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
    UINT32 MaxMode;
    UINT32 Mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
    UINTN SizeOfInfo;
    // 64 bits even where pointers are 32, so the base can lie beyond what a pointer there can
    // hold.
    EFI_PHYSICAL_ADDRESS FrameBufferBase;
    UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
    // The firmware allocates the Info block, and the caller releases it with FreePool. Querying
    // does not change the current mode.
    EFI_STATUS (*QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                            UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
    EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
    EFI_UNUSED_SERVICE Blt;
    // Describes the current mode; SetMode updates it, so values copied out earlier no longer
    // apply.
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

inline constexpr UINT64 EFI_FILE_MODE_READ = 1;

// Serves for both files and directories: Open resolves FileName relative to This, and every handle
// it returns needs its own Close.
struct EFI_FILE_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                       const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
    EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* This);
    EFI_UNUSED_SERVICE Delete;
    // BufferSize goes in as the bytes wanted and comes out as the bytes read. At the end of the
    // file the call succeeds with 0, so a read loop must stop on 0 as well as on an error.
    EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
    EFI_UNUSED_SERVICE Write;
    EFI_UNUSED_SERVICE GetPosition;
    EFI_UNUSED_SERVICE SetPosition;
    // With EFI_FILE_INFO_ID the buffer receives an EFI_FILE_INFO and the name after it, so
    // sizeof(EFI_FILE_INFO) alone is too small.
    EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                          UINTN* BufferSize, void* Buffer);
    EFI_UNUSED_SERVICE SetInfo;
    EFI_UNUSED_SERVICE Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    UINT64 Revision;
    // Root is an open directory handle that the caller must close.
    EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

// The explicit pads make the layout visible: the fields up to Pad1 fill 8 bytes, Nanosecond ends
// at 12 and Pad2 at 16.
struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    UINT8 Pad1;
    UINT32 Nanosecond;
    INT16 TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};

// The fixed part; the NUL-terminated file name follows it.
struct EFI_FILE_INFO {
    // The size of the whole record with its name, not of the file: for "a.img", 80 + 6 * 2 = 92
    // bytes, counting the NUL.
    UINT64 Size;
    // The length of the contents in bytes, and so the size of buffer needed to read the file;
    // PhysicalSize is the space taken on the volume.
    UINT64 FileSize;
    UINT64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    UINT64 Attribute;
};

inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;

// Device paths: a sequence of nodes, each with its type, subtype and
// little-endian length, ending in an end node.
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
// A subtype of MEDIA_DEVICE_PATH whose node carries a vendor GUID after the 4-byte node header.
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
// Ends the whole path when paired with END_DEVICE_PATH_TYPE. Such a node is just its header,
// length 4: the bytes 7F FF 04 00.
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// A call with a null Buffer returns EFI_BUFFER_TOO_SMALL and stores the length in BufferSize; a
// second call with a buffer of that size loads the data. BootPolicy must be false for this
// protocol.
struct EFI_LOAD_FILE2_PROTOCOL {
    EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, void* FilePath, BOOLEAN BootPolicy,
                           UINTN* BufferSize, void* Buffer);
};

struct EFI_RNG_PROTOCOL {
    EFI_UNUSED_SERVICE GetInfo;
    // A null RNGAlgorithm selects the firmware's default generator. A request for
    // EFI_RNG_ALGORITHM_RAW can fail with EFI_UNSUPPORTED, so callers need a fallback.
    EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_GUID* RNGAlgorithm, UINTN RNGValueLength,
                         UINT8* RNGValue);
};

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
// In this format an event can carry digests from several hash algorithms, so its records need a
// different parser from the SHA-1 records of the older one.
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct EFI_TCG2_PROTOCOL {
    EFI_UNUSED_SERVICE GetCapability;
    // EventLogLastEntry is the address where the last entry starts, not where the log ends, so the
    // log's size needs that entry's own length added.
    EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                              EFI_PHYSICAL_ADDRESS* EventLogLocation,
                              EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                              BOOLEAN* EventLogTruncated);
};

// The unit of one access in configuration space. Count is in these units, so EfiPciIoWidthUint16
// with a Count of 1 moves two bytes.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
};

// Declared ahead because the access struct takes pointers to the protocol, which in turn holds
// that struct by value.
struct EFI_PCI_IO_PROTOCOL;
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                       UINTN Count, void* Buffer);
    EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                        UINTN Count, void* Buffer);
};

// Only the members up to GetLocation; the stub never reaches further.
struct EFI_PCI_IO_PROTOCOL {
    EFI_UNUSED_SERVICE PollMem;
    EFI_UNUSED_SERVICE PollIo;
    EFI_UNUSED_SERVICE Mem[2];
    EFI_UNUSED_SERVICE Io[2];
    // Embedded by value, so Read and Write take two slots: Pci starts at 6 * 4 = 24 with 4-byte
    // pointers, and Write is at 28.
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    EFI_UNUSED_SERVICE CopyMem;
    EFI_UNUSED_SERVICE Map;
    EFI_UNUSED_SERVICE Unmap;
    EFI_UNUSED_SERVICE AllocateBuffer;
    EFI_UNUSED_SERVICE FreeBuffer;
    EFI_UNUSED_SERVICE Flush;
    EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                              UINTN* DeviceNumber, UINTN* FunctionNumber);
};

// GUIDs, in the standard's field order. Not `inline`: an inline variable is
// a weak definition, which position-independent code reaches through the GOT.
constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Names a kind of information for EFI_FILE_PROTOCOL's GetInfo; it is not a protocol to look up on
// a handle.
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// The vendor GUID for the standard's own variables, given to GetVariable with the name.
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
// Vendor of the "MokSBStateRT" variable.
constexpr EFI_GUID MOK_VENDOR_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
// The configuration table entry through which firmware supplies its device tree;
// find_firmware_device_tree looks it up and checks the header before using it.
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// Properties tables: the words the stub reads.
inline constexpr std::size_t EFI_PROPERTIES_TABLE_ATTRIBUTE_OFFSET = 8;   // low half
inline constexpr UINT32 EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 1;
// Two 16-bit fields, version and length, come before this word.
inline constexpr std::size_t EFI_RT_PROPERTIES_TABLE_SUPPORTED_OFFSET = 4;
inline constexpr UINT32 EFI_RT_SUPPORTED_ALL = 0x3FFF;
// Bit 7 of the supported mask: 0x3FFF has it, while 0x3F7F lacks it and tells that
// SetVirtualAddressMap is not available at run time.
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

// Compares all 16 bytes, which is exact because EFI_GUID has no padding whose contents could
// differ.
inline bool efi_guid_equal(const EFI_GUID& a, const EFI_GUID& b)
{
    const auto* p = reinterpret_cast<const UINT8*>(&a);
    const auto* q = reinterpret_cast<const UINT8*>(&b);
    for (std::size_t i = 0; i < sizeof(EFI_GUID); ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

// The 32-bit ARM layout.
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
// This and the other checks before the #if hold for any pointer size, because no pointer lies
// before the offsets or inside the sizes they test; host builds check them too.
static_assert(sizeof(EFI_TABLE_HEADER) == 24 && alignof(EFI_TABLE_HEADER) == 8);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_INPUT_KEY) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(offsetof(EFI_PIXEL_BITMASK, ReservedMask) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(sizeof(EFI_FILE_INFO) == 80);
#if UINTPTR_MAX == 0xFFFFFFFF
// 16 bytes of GUID and a 4-byte pointer. With 8-byte pointers the size would be 24, so checks like
// this apply to 32-bit builds only.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode) == 4);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
// These offsets catch a lost or added slot at build time; otherwise it would show only as a call
// into the wrong firmware service.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePages) == 36);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 56);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 60);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 64);
static_assert(offsetof(EFI_LOAD_FILE2_PROTOCOL, LoadFile) == 0);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci.Write) == 28);
// The last slot declared: Pci ends at 32, and the six unused slots after it take 24 bytes.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
#endif
