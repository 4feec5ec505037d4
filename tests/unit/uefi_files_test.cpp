// The secure-boot state from the firmware's variables, and the "dtb=" file
// loader against the fake firmware's volume: name extraction from the
// UTF-16 load options, the joined block and its growth, the address limits,
// and every failing step releasing what it took.
#include "uefi/files.h"
#include "uefi/secure_boot.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi_stub_fixture.h"

namespace {

template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// ---------------------------------------------------------------- secure boot

using Var = std::optional<fake::Variable>;
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = 0x2, RT = 0x4;

struct SecureBootCase {
    const char* name;
    Var secure_boot, setup_mode, mok_state;
    SecureBootMode mode;
    int reads;               // GetVariable calls
    const char* message;
};

const SecureBootCase SECURE_BOOT_CASES[] = {
    {"NoSecureBootVariable", {}, Var({BS | RT, {1}}), {}, SECURE_BOOT_DISABLED, 1, ""},
    {"SecureBootOff", Var({BS | RT, {0}}), Var({BS | RT, {0}}), {}, SECURE_BOOT_DISABLED, 2, ""},
    {"SetupMode", Var({BS | RT, {1}}), Var({BS | RT, {1}}), {}, SECURE_BOOT_DISABLED, 2, ""},
    {"Enabled", Var({BS | RT, {1}}), Var({BS | RT, {0}}), {}, SECURE_BOOT_ENABLED, 3,
     "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"ValueTwoCountsAsOn", Var({BS | RT, {2}}), Var({BS | RT, {0}}), {}, SECURE_BOOT_ENABLED, 3,
     "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"SetupModeTwoIsNotSetup", Var({BS | RT, {1}}), Var({BS | RT, {2}}), {}, SECURE_BOOT_ENABLED,
     3, "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"SetupModeTooLongCountsAsZero", Var({BS | RT, {1}}), Var({BS | RT, {1, 0}}), {},
     SECURE_BOOT_ENABLED, 3, "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    // A read that succeeds with a size other than 1 is a failed read too.
    {"SetupModeClaimingTwoBytesCountsAsZero", Var({BS | RT, {1}}), Var({BS | RT, {1}, 2}), {},
     SECURE_BOOT_ENABLED, 3, "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"MokStateClaimingTwoBytes", Var({BS | RT, {1}}), {}, Var({BS | RT, {1}, 2}),
     SECURE_BOOT_ENABLED, 3, "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"SecureBootWithoutData", Var({BS | RT, {}}), {}, {}, SECURE_BOOT_UNKNOWN, 1,
     "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n"},
    {"VolatileMokStateOff", Var({BS | RT, {1}}), {}, Var({BS | RT, {1}}), SECURE_BOOT_DISABLED, 3,
     ""},
    {"NonVolatileMokState", Var({BS | RT, {1}}), {}, Var({NV | BS | RT, {1}}),
     SECURE_BOOT_ENABLED, 3, "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"MokStateTwoBytes", Var({BS | RT, {1}}), {}, Var({BS | RT, {1, 0}}), SECURE_BOOT_ENABLED, 3,
     "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"MokStateNotOne", Var({BS | RT, {1}}), {}, Var({BS | RT, {2}}), SECURE_BOOT_ENABLED, 3,
     "EFI stub: UEFI Secure Boot is enabled.\r\n"},
    {"SecureBootTwoBytes", Var({BS | RT, {1, 0}}), {}, {}, SECURE_BOOT_UNKNOWN, 1,
     "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n"},
};

class SecureBoot : public StubTest, public ::testing::WithParamInterface<SecureBootCase> {};

TEST_P(SecureBoot, Mode)
{
    const SecureBootCase& c = GetParam();
    if (c.secure_boot)
        fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, *c.secure_boot);
    if (c.setup_mode)
        fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, *c.setup_mode);
    if (c.mok_state)
        fw.set_variable(u"MokSBStateRT", MOK_VENDOR_GUID, *c.mok_state);
    // The same names under the other vendor are not the variables read.
    fw.set_variable(u"SecureBoot", MOK_VENDOR_GUID, {BS | RT, {1}});
    fw.set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, {BS | RT, {1}});
    EXPECT_EQ(query_secure_boot_mode(), c.mode);
    EXPECT_EQ(fw.call_count("GetVariable"), c.reads);
    EXPECT_EQ(fw.console(), c.message);
    EXPECT_TRUE(live().empty());
}

INSTANTIATE_TEST_SUITE_P(, SecureBoot, ::testing::ValuesIn(SECURE_BOOT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubTest, SecureBootReadFailureIsUnknown)
{
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, {BS | RT, {0}});
    fw.fail("GetVariable", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(query_secure_boot_mode(), SECURE_BOOT_UNKNOWN);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n");
}

TEST_F(StubTest, MokStateReadFailureCountsAsNotSwitchedOff)
{
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, {BS | RT, {1}});
    fw.set_variable(u"MokSBStateRT", MOK_VENDOR_GUID, {BS | RT, {1}});
    fw.fail("GetVariable", 3, EFI_DEVICE_ERROR);
    EXPECT_EQ(query_secure_boot_mode(), SECURE_BOOT_ENABLED);
}

// ---------------------------------------------------------------- files

constexpr std::uint32_t NO_LIMIT = 0xFFFFFFFF;

std::vector<UINT8> bytes(std::size_t n, UINT8 seed)
{
    std::vector<UINT8> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = UINT8(seed + i * 7);
    return b;
}

struct Loaded {
    EFI_STATUS status = EFI_SUCCESS;
    std::uint32_t address = 0xEEEEEEEE, size = 0xEEEEEEEE;
};

class FilesTest : public StubTest {
protected:
    // Load options as firmware hands over a command line (NUL counted), or
    // exactly these units.
    Loaded load(const std::u16string& options, bool nul = true, std::uint32_t soft = NO_LIMIT,
                std::uint32_t hard = NO_LIMIT)
    {
        if (nul) {
            fw.set_load_options(options);
        } else {
            std::vector<UINT8> raw(options.size() * 2);
            std::memcpy(raw.data(), options.data(), raw.size());
            fw.set_load_options_bytes(raw);
        }
        Loaded r;
        r.status = load_files_from_option(fw.loaded_image(), u"dtb=", 8, soft, hard, &r.address,
                                          &r.size);
        return r;
    }

    std::vector<UINT8> block(const Loaded& r) const
    {
        const auto* p = reinterpret_cast<const UINT8*>(std::uintptr_t(r.address));
        return std::vector<UINT8>(p, p + r.size);
    }

    // Nothing left open; what remains allocated is the block alone.
    void expect_kept(const Loaded& r)
    {
        EXPECT_EQ(fw.open_file_handles(), 0u);
        EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
        if (r.size == 0) {
            EXPECT_TRUE(live().empty());
        } else {
            EXPECT_EQ(live(), (std::vector<Block>{pages(r.address, (r.size + 4095) & ~4095u)}));
        }
    }
};

struct NameCase {
    const char* name;
    std::u16string options;
    bool nul;                           // the load options end in a counted NUL
    std::vector<std::u16string> opened;
};

const std::u16string LONG_NAME(255, u'n');

const NameCase NAME_CASES[] = {
    {"OneFile", u"root=/dev/vda dtb=a.dtb quiet", true, {u"a.dtb"}},
    {"InOrder", u"dtb=b.dtb x dtb=a.dtb", true, {u"b.dtb", u"a.dtb"}},
    {"InsideAWord", u"xdtb=a", true, {u"a"}},
    {"SeparatorsBecomeBackslashes", u"dtb=\\dir/a.dtb", true, {u"dir\\a.dtb"}},
    {"LeadingSeparatorsDropped", u"dtb=//x", true, {u"x"}},
    {"EndsAtLineFeed", u"dtb=a\nb", true, {u"a"}},
    {"TabAndCarriageReturnKept", u"dtb=a\tb\r", true, {u"a\tb\r"}},
    // Quotes mean nothing here: they belong to the name.
    {"QuotesKept", u"dtb=\"q\" dtb=r\"", true, {u"\"q\"", u"r\""}},
    {"TextAfterNulSearched", std::u16string(u"root\0dtb=a", 10), true, {u"a"}},
    {"NulEndsAName", std::u16string(u"dtb=a\0b", 7), true, {u"a"}},
    {"OptionAtTheVeryEnd", u"root=x dtb=", false, {}},
    {"OptionBeforeTheNul", u"root=x dtb=", true, {u""}},
    {"EmptyNameBeforeBlank", u"dtb= x", true, {u""}},
    {"NameCutAt255", u"dtb=" + LONG_NAME + u"dtb=a", false, {LONG_NAME, u"a"}},
    {"NameOf255ThenBlank", u"dtb=" + LONG_NAME + u" dtb=a", false, {LONG_NAME, u"a"}},
    {"RestOfACutNameSearched", u"dtb=" + LONG_NAME + u"xxdtb=a", false, {LONG_NAME, u"a"}},
    {"NoOption", u"console=ttyAMA0 dtb", true, {}},
};

class FileNames : public FilesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileNames, Opened)
{
    const NameCase& c = GetParam();
    std::vector<UINT8> expected;
    UINT8 seed = 1;
    for (const std::u16string& name : c.opened) {
        fw.add_file(name, {bytes(10, seed), {}, 0});
        const std::vector<UINT8> b = bytes(10, seed++);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    const Loaded r = load(c.options, c.nul);
    ASSERT_EQ(r.status, EFI_SUCCESS) << fw.console();
    EXPECT_EQ(fw.opened_names, c.opened);
    EXPECT_EQ(fw.open_modes, std::vector<UINT64>(c.opened.size(), EFI_FILE_MODE_READ));
    EXPECT_EQ(r.size, expected.size());
    EXPECT_EQ(block(r), expected);
    if (c.opened.empty()) {
        // Without the option the volume is never opened.
        EXPECT_EQ(r.address, 0u);
        EXPECT_TRUE(fw.calls().empty());
    }
    EXPECT_EQ(fw.console(), "");
    expect_kept(r);
}

INSTANTIATE_TEST_SUITE_P(, FileNames, ::testing::ValuesIn(NAME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlockCase {
    const char* name;
    std::vector<std::size_t> sizes;    // files f0, f1, ... in this order
    UINTN read_chunk;
    int allocations;                   // AllocatePages calls
    int releases;                      // FreePages calls (outgrown blocks)
};

const BlockCase BLOCK_CASES[] = {
    {"TwoFilesJoined", {100, 5000}, 0, 2, 1},
    {"SecondFitsTheFirstPage", {100, 3996}, 0, 1, 0},
    {"SecondNeedsASecondPage", {100, 4000}, 0, 2, 1},
    {"ZeroSizeFileAllocatesNothing", {0}, 0, 0, 0},
    {"ZeroSizeBetweenFiles", {10, 0, 20}, 0, 1, 0},
    {"ShortReads", {9000, 4000}, 7, 2, 1},
    {"ThreeGrowths", {4096, 4096, 1}, 0, 3, 2},
};

class FileBlocks : public FilesTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(FileBlocks, Joined)
{
    const BlockCase& c = GetParam();
    std::u16string options = u"console=ttyAMA0";
    std::vector<UINT8> expected;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        const std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i));
        const std::vector<UINT8> b = bytes(c.sizes[i], UINT8(i * 40 + 3));
        fw.add_file(name, {b, {}, c.read_chunk});
        expected.insert(expected.end(), b.begin(), b.end());
        options += u" dtb=" + name;
    }
    const Loaded r = load(options);
    ASSERT_EQ(r.status, EFI_SUCCESS) << fw.console();
    EXPECT_EQ(r.size, expected.size());
    EXPECT_EQ(block(r), expected);
    if (expected.empty()) {
        EXPECT_EQ(r.address, 0u);
    }
    EXPECT_EQ(fw.call_count("AllocatePages"), c.allocations);
    EXPECT_EQ(fw.call_count("FreePages"), c.releases);
    EXPECT_EQ(fw.call_count("OpenVolume"), 1);
    expect_kept(r);
}

INSTANTIATE_TEST_SUITE_P(, FileBlocks, ::testing::ValuesIn(BLOCK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file holding more than its reported size, read in chunks: each Read
// asks only for the bytes still missing, so the block gets exactly the
// reported bytes and the rest of its pages stays as it was.
TEST_F(FilesTest, ReadsAskForTheMissingBytesOnly)
{
    const std::vector<UINT8> data = bytes(8000, 5);
    fw.add_file(u"a", {data, 5000, 2048});
    constexpr UINT8 UNTOUCHED = 0x5C;
    fw.on_call = [this](const std::string& service, int occurrence) {
        if (service != "Read" || occurrence != 1)
            return;
        for (const fake::Allocation& a : fw.live_allocations())
            if (!a.pool)
                std::memset(reinterpret_cast<void*>(std::uintptr_t(a.address)), UNTOUCHED,
                            a.size);
    };
    const Loaded r = load(u"dtb=a");
    ASSERT_EQ(r.status, EFI_SUCCESS) << fw.console();
    EXPECT_EQ(fw.read_sizes, (std::vector<UINTN>{5000, 5000 - 2048, 5000 - 2 * 2048}));
    ASSERT_EQ(r.size, 5000u);
    EXPECT_EQ(block(r), std::vector<UINT8>(data.begin(), data.begin() + 5000));
    const auto* end = reinterpret_cast<const UINT8*>(std::uintptr_t(r.address)) + r.size;
    EXPECT_EQ(std::vector<UINT8>(end, end + (0x2000 - 5000)),
              std::vector<UINT8>(0x2000 - 5000, UNTOUCHED));
    expect_kept(r);
}

// The soft limit is tried first when it is the lower one; only running out
// of resources there moves on to the hard limit.
struct LimitCase {
    const char* name;
    std::uint32_t soft, hard;
    EFI_STATUS first_attempt;          // injected into the first AllocatePages, or success
    EFI_STATUS status;
    int attempts;
    std::uint32_t below;               // the block lies below this address
};

constexpr std::uint32_t SOFT = 0x41000000, HARD = 0x48000000;

const LimitCase LIMIT_CASES[] = {
    {"SoftLimitFirst", SOFT, HARD, EFI_SUCCESS, EFI_SUCCESS, 1, SOFT},
    {"HardLimitWhenSoftRunsOut", SOFT, HARD, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 2, HARD},
    {"OtherSoftFailureIsFinal", SOFT, HARD, EFI_NOT_FOUND, EFI_NOT_FOUND, 1, 0},
    {"EqualLimitsOneAttempt", HARD, HARD, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 1, 0},
    {"SoftAboveHardUsesHard", HARD, SOFT, EFI_SUCCESS, EFI_SUCCESS, 1, SOFT},
};

class FileLimits : public FilesTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileLimits, BlockBelowTheLimit)
{
    const LimitCase& c = GetParam();
    fw.add_file(u"a", {bytes(5000, 1), {}, 0});
    if (c.first_attempt != EFI_SUCCESS)
        fw.fail("AllocatePages", 1, c.first_attempt);
    const Loaded r = load(u"dtb=a", true, c.soft, c.hard);
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(fw.call_count("AllocatePages"), c.attempts);
    if (c.status == EFI_SUCCESS) {
        EXPECT_LT(r.address + 0x2000ull, c.below + 1ull);
        EXPECT_GE(r.address + 0x2000ull, c.below - 0x10000ull);   // just below: the fake takes the top
        EXPECT_EQ(block(r), bytes(5000, 1));
        expect_kept(r);
    } else {
        EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
        EXPECT_TRUE(live().empty());
        EXPECT_EQ(fw.open_file_handles(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(, FileLimits, ::testing::ValuesIn(LIMIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes that cannot be held, and files that end before their reported size:
// refused, with everything released.
struct BadSizeCase {
    const char* name;
    std::vector<std::pair<std::size_t, UINT64>> files;   // data size, reported size
    EFI_STATUS status;
    const char* message;
};

const BadSizeCase BAD_SIZE_CASES[] = {
    {"FileOf4GiB", {{0, 0x100000000}}, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
    {"TotalBeyond32Bits", {{0x1000, 0x1000}, {0, 0xFFFFF000}}, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
    {"SizeThatWouldWrap", {{0x1000, 0x1000}, {0, 0xFFFFFFFFFFFFF000}}, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
    {"FileEndsEarly", {{100, 200}}, EFI_END_OF_FILE, "EFI stub: ERROR: Failed to read file\r\n"},
    {"SecondFileEndsEarly", {{100, 100}, {0, 1}}, EFI_END_OF_FILE,
     "EFI stub: ERROR: Failed to read file\r\n"},
};

class FileBadSizes : public FilesTest, public ::testing::WithParamInterface<BadSizeCase> {};

TEST_P(FileBadSizes, RefusedAndReleased)
{
    const BadSizeCase& c = GetParam();
    std::u16string options;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::u16string name(1, char16_t(u'a' + i));
        fw.add_file(name, {bytes(c.files[i].first, 9), c.files[i].second, 0});
        options += u"dtb=" + name + u" ";
    }
    const Loaded r = load(options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.address, 0xEEEEEEEEu);   // out values untouched
    EXPECT_EQ(r.size, 0xEEEEEEEEu);
    EXPECT_EQ(fw.console(), c.message);
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(fw.open_file_handles(), 0u);
    EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
}

INSTANTIATE_TEST_SUITE_P(, FileBadSizes, ::testing::ValuesIn(BAD_SIZE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, MissingOutValuesAreInvalid)
{
    fw.set_load_options(u"dtb=a");
    std::uint32_t value = 0;
    EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"dtb=", 8, NO_LIMIT, NO_LIMIT, nullptr,
                                     &value),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"dtb=", 8, NO_LIMIT, NO_LIMIT, &value,
                                     nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw.calls().empty());
}

TEST_F(FilesTest, NullLoadOptionsAreNoText)
{
    fw.loaded_image()->LoadOptions = nullptr;
    fw.loaded_image()->LoadOptionsSize = 64;
    std::uint32_t address = 1, size = 1;
    EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"dtb=", 8, NO_LIMIT, NO_LIMIT, &address,
                                     &size),
              EFI_SUCCESS);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(fw.calls().empty());
}

TEST_F(FilesTest, MissingFileIsNamedInTheMessage)
{
    fw.add_file(u"a", {bytes(10, 1), {}, 0});
    const Loaded r = load(u"dtb=a dtb=dir/b.dtb");
    EXPECT_EQ(r.status, EFI_NOT_FOUND);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open file: dir\\b.dtb\r\n");
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(fw.open_file_handles(), 0u);
}

TEST_F(FilesTest, NoFileSystemOnTheImageDevice)
{
    const Loaded r = load(u"dtb=a");
    EXPECT_EQ(r.status, EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
}

// Every firmware call of a two-file load fails in turn: a failed load
// returns that call's status with its message, and leaves nothing allocated
// or open; the statuses of Close and FreePages are not looked at.
TEST(FileLoadSweep, EveryFailingStepReleasesWhatItTook)
{
    const auto prepare = [](fake::Firmware& fw) {
        efi_system_table = fw.system_table();
        boot_option_flags = BOOT_OPTION_DEFAULTS;
        fw.add_file(u"a", {bytes(100, 1), {}, 0});
        fw.add_file(u"b", {bytes(5000, 2), {}, 2048});
        fw.set_load_options(u"dtb=a dtb=b");
    };
    std::size_t total = 0;
    {
        fake::Firmware fw;
        prepare(fw);
        std::uint32_t address, size;
        ASSERT_EQ(load_files_from_option(fw.loaded_image(), u"dtb=", 8, NO_LIMIT, NO_LIMIT,
                                         &address, &size),
                  EFI_SUCCESS);
        total = fw.calls().size();
    }
    const std::map<std::string, std::string> messages = {
        {"HandleProtocol", "Failed to handle fs_proto"},
        {"OpenVolume", "Failed to open volume"},
        {"Open", "Failed to open file: "},
        {"GetInfo", "Failed to get file info"},
        {"AllocatePages", "Failed to allocate memory for files"},
        {"Read", "Failed to read file"},
    };
    ASSERT_GT(total, 15u);
    for (std::size_t n = 1; n <= total; ++n) {
        fake::Firmware fw;
        prepare(fw);
        fw.fail_call_number(int(n), EFI_DEVICE_ERROR);
        std::uint32_t address = 0, size = 0;
        const EFI_STATUS status = load_files_from_option(fw.loaded_image(), u"dtb=", 8, NO_LIMIT,
                                                         NO_LIMIT, &address, &size);
        const std::string failed = fw.calls()[n - 1].service;
        SCOPED_TRACE("call " + std::to_string(n) + " (" + failed + ") failed; console:\n" +
                     fw.console());
        EXPECT_TRUE(fw.violations().empty()) << fw.violations().front();
        if (failed == "Close" || failed == "FreePages") {
            EXPECT_EQ(status, EFI_SUCCESS);
            continue;
        }
        EXPECT_EQ(fw.open_file_handles(), 0u);
        EXPECT_EQ(status, EFI_DEVICE_ERROR);
        ASSERT_TRUE(messages.count(failed));
        EXPECT_NE(fw.console().find("EFI stub: ERROR: " + messages.at(failed)), std::string::npos);
        EXPECT_TRUE(fw.live_allocations().empty());
    }
}

}  // namespace
