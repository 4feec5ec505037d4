// The TPM event-log copy against the fake firmware's TCG2 protocol: logs in
// both formats built event by event, the final-events table, the sizes of
// events that cannot be measured, and logs whose sizes do not add up.
#include "uefi/tables.h"

#include <cstring>

#include "uefi_stub_fixture.h"

namespace {

// SM3 stays out of ALGORITHMS, the set that tcg2_log and one_event announce in their header, so an
// event that uses it has a digest of unknown size.
constexpr UINT16 SHA1 = 0x0004, SHA256 = 0x000B, SM3 = 0x0012;

// SM3 gets 32 too, so its test events are well formed and cannot be measured just because the
// header does not list the algorithm.
std::size_t digest_size(UINT16 algorithm) { return algorithm == SHA1 ? 20 : 32; }

// A log in the firmware's memory, built event by event.
struct LogBuilder {
    std::vector<UINT8> bytes;
    std::vector<std::size_t> events;   // offset of each event

    void put32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(UINT8(v >> (8 * i)));
    }
    void put16(UINT16 v)
    {
        bytes.push_back(UINT8(v));
        bytes.push_back(UINT8(v >> 8));
    }

    // TCG_PCR_EVENT: the TCG 1.2 layout.
    void event1(std::uint32_t pcr, std::uint32_t type, std::size_t data_size)
    {
        // A fixed part of 4 + 4 + 20 + 4 = 32 bytes, with the data size at offset 28, then the
        // data; 16 bytes of data make a 48-byte event.
        events.push_back(bytes.size());
        put32(pcr);
        put32(type);
        for (int i = 0; i < 20; ++i)
            bytes.push_back(UINT8(0x30 + i));
        put32(std::uint32_t(data_size));
        for (std::size_t i = 0; i < data_size; ++i)
            bytes.push_back(UINT8(i));
    }

    // The log's header event with these algorithms (and their digest sizes).
    void header_event(const std::vector<UINT16>& algorithms, const char* signature = "Spec ID Event03")
    {
        events.push_back(bytes.size());
        put32(0);
        put32(3);   // EV_NO_ACTION
        bytes.insert(bytes.end(), 20, 0);
        put32(std::uint32_t(24 + 4 * algorithms.size() + 1));
        char sig[16] = {};
        // The 15 characters of the usual signature leave the zero-filled 16th byte as its NUL; a
        // 16-character text overwrites it, which HeaderSignatureWithoutItsNul relies on.
        std::memcpy(sig, signature, std::min(std::strlen(signature), sizeof sig));
        bytes.insert(bytes.end(), sig, sig + 16);
        put32(0);                                 // platform class
        bytes.insert(bytes.end(), {0, 2, 0, 2});  // versions, errata, uintn size
        put32(std::uint32_t(algorithms.size()));
        // Pairs of id and digest size. TCG 2 events carry no digest sizes of their own, so they
        // cannot be measured without this list.
        for (UINT16 a : algorithms) {
            put16(a);
            put16(UINT16(digest_size(a)));
        }
        bytes.push_back(0);                       // no vendor info
    }

    // TCG_PCR_EVENT2 with one digest per algorithm given.
    void event2(std::uint32_t type, const std::vector<UINT16>& digests, std::uint32_t data_size)
    {
        // Twelve bytes, then 2 + digest size for each algorithm, 4 for the data size, and the
        // data. SHA1 and SHA256 with 10 bytes of data give 12 + 22 + 34 + 4 + 10 = 82.
        events.push_back(bytes.size());
        put32(7);
        put32(type);
        put32(std::uint32_t(digests.size()));
        for (UINT16 a : digests) {
            put16(a);
            for (std::size_t i = 0; i < digest_size(a); ++i)
                bytes.push_back(UINT8(0xD0 + i));
        }
        put32(data_size);
        for (std::uint32_t i = 0; i < data_size; ++i)
            bytes.push_back(UINT8('e' + i % 8));
    }

    // Needs at least one event; back() on an empty vector is undefined.
    std::size_t last() const { return events.back(); }

    // Copied to the firmware's memory at an odd address, so that no field
    // is aligned.
    UINT8* place(fake::Firmware& fw) const
    {
        auto* at = static_cast<UINT8*>(fw.scratch(bytes.size() + 1)) + 1;
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }
};

UINT64 address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

const std::vector<UINT16> ALGORITHMS = {SHA1, SHA256};

// Header event, then two TCG 2 events: 32 + 33 + (12 + 22 + 34 + 4 + n).
LogBuilder tcg2_log(std::uint32_t last_data = 10)
{
    LogBuilder log;
    log.header_event(ALGORITHMS);
    log.event2(1, {SHA1, SHA256}, 5);
    // Same algorithms in the opposite order, so digest sizes have to be looked up by id and not by
    // position.
    log.event2(0x80000001, {SHA256, SHA1}, last_data);
    return log;
}

// The header event with `signature`, then one event.
LogBuilder one_event(std::uint32_t type, const std::vector<UINT16>& digests,
                     std::uint32_t data_size, const char* signature = "Spec ID Event03")
{
    LogBuilder log;
    log.header_event(ALGORITHMS, signature);
    log.event2(type, digests, data_size);
    return log;
}

// EFI_TCG2_FINAL_EVENTS_TABLE with these events.
UINT8* final_events(fake::Firmware& fw, UINT64 number, const LogBuilder& events)
{
    // Sixteen bytes of version, here 1, and event count come before the events. The count is
    // passed apart from the events, so a test can make it disagree with what is there.
    std::vector<UINT8> table(16);
    std::memcpy(table.data(), "\1\0\0\0\0\0\0\0", 8);
    std::memcpy(table.data() + 8, &number, 8);
    table.insert(table.end(), events.bytes.begin(), events.bytes.end());
    auto* at = static_cast<UINT8*>(fw.scratch(table.size()));
    std::memcpy(at, table.data(), table.size());
    fw.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, at);
    return at;
}

struct Copied {
    std::uint32_t size, final_size;
    UINT8 format;
    std::vector<UINT8> log;
};

class TpmLogTest : public StubTest {
protected:
    // Serves `log` for `format`; the other format fails.
    void serve(std::uint32_t format, const UINT8* log, UINT64 last_entry)
    {
        tcg2.logs[format] = {EFI_SUCCESS, address(log), last_entry, 0};
    }

    // The installed table, checked for its block and its zero tail.
    std::optional<Copied> copied()
    {
        const auto* t = static_cast<const UINT8*>(fw.table(TPM_LOG_TABLE_GUID));
        if (t == nullptr)
            return std::nullopt;
        Copied c;
        std::memcpy(&c.size, t, 4);
        std::memcpy(&c.final_size, t + 4, 4);
        c.format = t[8];
        // Nine bytes of fields precede the log: two 32-bit sizes and the format. The block is 12 +
        // size long, so 3 bytes follow the log, and an empty log still takes 12 bytes.
        c.log.assign(t + 9, t + 9 + c.size);
        const auto block = fw.allocation_at(address(t));
        EXPECT_TRUE(block && block->pool);
        if (block) {
            EXPECT_EQ(block->type, EfiLoaderData);
            EXPECT_EQ(block->size, c.size + 12u);
        }
        EXPECT_EQ(std::vector<UINT8>(t + 9 + c.size, t + 12 + c.size), std::vector<UINT8>(3, 0));
        return c;
    }

    // Initialised after the base class has built the firmware, so the protocol is present in every
    // test of this fixture; TpmLogWithoutProtocol does without the fixture for that reason.
    fake::Tcg2& tcg2 = fw.add_tcg2();
};

TEST_F(TpmLogTest, Tcg2LogIsCopiedWhole)
{
    const LogBuilder log = tcg2_log();
    const UINT8* at = log.place(fw);
    serve(2, at, address(at + log.last()));
    tcg2.logs[2].truncated = 1;   // copied all the same
    capture_tpm_event_log();
    const auto c = copied();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->format, 2);
    EXPECT_EQ(c->size, log.bytes.size());
    EXPECT_EQ(c->log, log.bytes);
    EXPECT_EQ(c->final_size, 0u);
    // A usable TCG 2 log ends the search, so format 1 is not asked for.
    EXPECT_EQ(tcg2.requests, std::vector<UINT32>{2});
    EXPECT_EQ(fw.console(), "");
}

struct FinalCase {
    const char* name;
    UINT64 number;                        // NumberOfEvents
    std::vector<std::vector<UINT16>> events;   // digests of each final event
    // Counted from the front: the walk stops for good at the first event it cannot measure.
    std::size_t counted;                  // events whose bytes are summed
};

void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.name; }

class FinalEvents : public TpmLogTest, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(FinalEvents, SizeCountsMeasurable)
{
    const FinalCase& c = GetParam();
    const LogBuilder log = tcg2_log();
    const UINT8* at = log.place(fw);
    serve(2, at, address(at + log.last()));
    // No header event here: the digest sizes for these events come from the header of the main
    // log.
    LogBuilder finals;
    for (const auto& digests : c.events)
        finals.event2(2, digests, 9);
    final_events(fw, c.number, finals);
    capture_tpm_event_log();
    const auto copy = copied();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->log, log.bytes);
    // The start of the first event left out equals the bytes of those before it. An event with
    // both digests takes 12 + 22 + 34 + 4 + 9 = 81 bytes, so one counted gives 81 and two give
    // 162.
    const std::size_t expected =
        c.counted < finals.events.size() ? finals.events[c.counted] : finals.bytes.size();
    EXPECT_EQ(copy->final_size, expected);
}

// The low 32 bits of the number decide, read as signed: 0xFFFFFFFF acts as -1 and 0x100000000 as
// 0, and both sum nothing. An unlisted algorithm, or one digest where the header lists two, ends
// the walk, so even a well-formed third event is not counted.
INSTANTIATE_TEST_SUITE_P(, FinalEvents,
    ::testing::Values(
        FinalCase{"TwoEvents", 2, {{SHA1, SHA256}, {SHA256, SHA1}}, 2},
        FinalCase{"CountStopsTheWalk", 1, {{SHA1, SHA256}, {SHA256, SHA1}}, 1},
        FinalCase{"NoEvents", 0, {{SHA1, SHA256}}, 0},
        FinalCase{"NegativeLowHalf", 0xFFFFFFFF, {{SHA1, SHA256}}, 0},
        FinalCase{"LowHalfZero", 0x100000000, {{SHA1, SHA256}}, 0},
        FinalCase{"UnknownAlgorithmEndsTheWalk", 3,
                  {{SHA1, SHA256}, {SHA1, SM3}, {SHA1, SHA256}}, 1},
        FinalCase{"DigestCountNotHeaders", 2, {{SHA1, SHA256}, {SHA1}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The last event as tpm2_event_size measures it: left out when it cannot be.
struct LastCase {
    const char* name;
    std::function<LogBuilder()> build;
    // Left out means the copy ends where the last event begins; the events before it are still
    // copied and the table is still installed.
    bool last_left_out;
};

void PrintTo(const LastCase& c, std::ostream* os) { *os << c.name; }

class LastEvent : public TpmLogTest, public ::testing::WithParamInterface<LastCase> {};

TEST_P(LastEvent, IsCopiedOrLeftOut)
{
    const LastCase& c = GetParam();
    const LogBuilder log = c.build();
    const UINT8* at = log.place(fw);
    serve(2, at, address(at + log.last()));
    capture_tpm_event_log();
    const auto copy = copied();
    ASSERT_TRUE(copy);
    const std::size_t size = c.last_left_out ? log.last() : log.bytes.size();
    EXPECT_EQ(copy->log, std::vector<UINT8>(log.bytes.begin(), log.bytes.begin() + size));
}

// An event that is both of type 0 and empty is left out; either property alone is fine. The other
// left-out cases break the header or the digest list, without which the event's length is unknown.
INSTANTIATE_TEST_SUITE_P(, LastEvent,
    ::testing::Values(
        LastCase{"Measured", [] { return tcg2_log(); }, false},
        LastCase{"EmptyEventOfTypeZeroIsLeftOut", [] { return one_event(0, {SHA1, SHA256}, 0); },
                 true},
        LastCase{"EmptyEventOfOtherTypeIsMeasured", [] { return one_event(4, {SHA1, SHA256}, 0); },
                 false},
        LastCase{"TypeZeroEventWithDataIsMeasured",
                 [] { return one_event(0, {SHA1, SHA256}, 5); }, false},
        LastCase{"NoHeaderSignature",
                 [] { return one_event(1, {SHA1, SHA256}, 5, "Spec ID Event02"); }, true},
        // The signature's 16th byte is its NUL.
        LastCase{"HeaderSignatureWithoutItsNul",
                 [] { return one_event(1, {SHA1, SHA256}, 5, "Spec ID Event03!"); }, true},
        LastCase{"UnknownAlgorithm", [] { return one_event(1, {SHA1, SM3}, 5); }, true},
        LastCase{"HeaderDigestNotZero",
                 [] {
                     LogBuilder log = tcg2_log();
                     // Last byte of the 20-byte digest, which starts at offset 8, so the whole
                     // digest has to be checked for zero.
                     log.bytes[8 + 19] = 1;
                     return log;
                 },
                 true},
        LastCase{"HeaderNotNoAction",
                 [] {
                     LogBuilder log = tcg2_log();
                     log.bytes[4] = 4;
                     return log;
                 },
                 true},
        LastCase{"HeaderPcrNotZero",
                 [] {
                     LogBuilder log = tcg2_log();
                     log.bytes[0] = 1;
                     return log;
                 },
                 true},
        // No algorithms: not a header event, even for an event without digests.
        LastCase{"HeaderWithoutAlgorithms",
                 [] {
                     LogBuilder log;
                     log.header_event({});
                     log.event2(1, {}, 5);
                     return log;
                 },
                 true},
        // The digest count read there is the start of the zero digest.
        LastCase{"LastEntryIsTheHeaderEvent",
                 [] {
                     // With a single event last() is 0, so leaving it out yields an empty copy.
                     LogBuilder log;
                     log.header_event(ALGORITHMS);
                     return log;
                 },
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TpmLogTest, Tcg12LogWhenThereIsNoTcg2Log)
{
    LogBuilder log;
    log.event1(0, 8, 16);
    log.event1(4, 0x80000003, 40);
    const UINT8* at = log.place(fw);
    LogBuilder finals;
    finals.event2(2, ALGORITHMS, 4);
    final_events(fw, 1, finals);   // never consulted for TCG 1.2

    // Both ways of having no TCG 2 log: the call fails, or it succeeds with location 0.
    for (EFI_STATUS tcg2_answer : {EFI_UNSUPPORTED, EFI_SUCCESS}) {
        SCOPED_TRACE(tcg2_answer == EFI_SUCCESS ? "TCG 2 at location 0" : "TCG 2 unsupported");
        // Installing null removes the entry, so the second pass cannot find the table of the
        // first.
        fw.system_table()->BootServices->InstallConfigurationTable(&TPM_LOG_TABLE_GUID, nullptr);
        tcg2.requests.clear();
        tcg2.logs[2] = {tcg2_answer, 0, 0, 0};
        // The second event starts at 32 + 16 = 48 and is 72 long, so the copy must hold 120 bytes.
        serve(1, at, address(at + log.last()));
        capture_tpm_event_log();
        const auto copy = copied();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->format, 1);
        EXPECT_EQ(copy->log, log.bytes);
        EXPECT_EQ(copy->final_size, 0u);
        EXPECT_EQ(tcg2.requests, (std::vector<UINT32>{2, 1}));
    }
}

TEST_F(TpmLogTest, LastEntryZeroGivesAnEmptyLog)
{
    const LogBuilder log = tcg2_log();
    const UINT8* at = log.place(fw);
    LogBuilder finals;
    finals.event2(2, ALGORITHMS, 4);
    final_events(fw, 1, finals);
    // The location is set but the last entry is 0: a table is still installed, with no log bytes.
    // The final event is 12 + 22 + 34 + 4 + 4 = 76 bytes, measured with the header of a log that
    // is itself not copied.
    serve(2, at, 0);
    capture_tpm_event_log();
    const auto copy = copied();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size, 0u);
    EXPECT_EQ(copy->format, 2);
    EXPECT_EQ(copy->final_size, finals.bytes.size());   // still measured
}

TEST_F(TpmLogTest, NothingWithoutALog)
{
    // Both formats failing, or both at location 0.
    for (const auto& [tcg2_log_status, tcg12_log_status] :
         {std::pair{EFI_NOT_FOUND, EFI_NOT_FOUND}, std::pair{EFI_SUCCESS, EFI_SUCCESS}}) {
        tcg2.logs[2] = {tcg2_log_status, 0, 0, 0};
        tcg2.logs[1] = {tcg12_log_status, 0, 0, 0};
        capture_tpm_event_log();
        EXPECT_EQ(fw.table(TPM_LOG_TABLE_GUID), nullptr);
        EXPECT_TRUE(live().empty());
        EXPECT_EQ(fw.console(), "");
    }
}

TEST(TpmLogWithoutProtocol, InstallsNothing)
{
    fake::Firmware fw;
    efi_system_table = fw.system_table();
    capture_tpm_event_log();
    EXPECT_EQ(fw.call_count("LocateProtocol"), 1);
    EXPECT_EQ(fw.call_count("AllocatePool"), 0);
    EXPECT_TRUE(fw.tables().empty());
}

TEST_F(TpmLogTest, AllocationFailureIsReported)
{
    const LogBuilder log = tcg2_log();
    const UINT8* at = log.place(fw);
    serve(2, at, address(at + log.last()));
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    capture_tpm_event_log();
    EXPECT_EQ(fw.table(TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(TpmLogTest, RefusedInstallationReleasesTheCopySilently)
{
    const LogBuilder log = tcg2_log();
    const UINT8* at = log.place(fw);
    serve(2, at, address(at + log.last()));
    // The copy exists by now, so it must be freed; unlike a failed allocation, this prints
    // nothing.
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    capture_tpm_event_log();
    EXPECT_EQ(fw.table(TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.call_count("FreePool"), 1);
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(fw.console(), "");
}

// Sizes that do not add up: nothing is allocated or installed.
struct BadSizes {
    const char* name;
    // May be null, for cases whose log is intact and just the last entry's address is bad.
    std::function<void(LogBuilder&)> corrupt;   // applied to the TCG 2 or 1.2 log
    std::uint32_t format;
    // A function, because the log's address is known only after place().
    std::function<UINT64(const UINT8* at, const LogBuilder& log)> last_entry;
};

void PrintTo(const BadSizes& c, std::ostream* os) { *os << c.name; }

class UnfitSizes : public TpmLogTest, public ::testing::WithParamInterface<BadSizes> {};

void set32(LogBuilder& log, std::size_t offset, std::uint32_t value)
{
    // Overwrites in place, so the log's length stays and only the claimed size changes; the four
    // bytes must lie inside the log.
    std::memcpy(&log.bytes[offset], &value, 4);
}

TEST_P(UnfitSizes, LogIsNotCopied)
{
    const BadSizes& c = GetParam();
    LogBuilder log;
    if (c.format == 1) {
        log.event1(0, 8, 16);
        log.event1(4, 1, 8);
    } else {
        log = tcg2_log();
    }
    if (c.corrupt)
        c.corrupt(log);
    const UINT8* at = log.place(fw);
    tcg2.logs[c.format] = {EFI_SUCCESS, address(at), c.last_entry(at, log), 0};
    capture_tpm_event_log();
    EXPECT_EQ(fw.table(TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.call_count("AllocatePool"), 0);
    EXPECT_EQ(fw.console(), "");
}

const auto AT_LAST = [](const UINT8* at, const LogBuilder& log) { return address(at + log.last()); };

// The event sizes wrap in 32 bits: 32 + 0xFFFFFFF0 is 0x10 for the TCG 1.2 event and 72 +
// 0xFFFFFFF0 is 0x38 for the TCG 2 one, small values that would look valid. The TCG 2 size field
// sits 4 bytes before the 10 data bytes, hence size() - 10 - 4.
INSTANTIATE_TEST_SUITE_P(, UnfitSizes,
    ::testing::Values(
        BadSizes{"LastEntryBeforeTheStart", nullptr, 2,
                 [](const UINT8* at, const LogBuilder&) { return address(at) - 64; }},
        BadSizes{"Tcg12LastEntryBeforeTheStart", nullptr, 1,
                 [](const UINT8* at, const LogBuilder&) { return address(at) - 1; }},
        BadSizes{"Tcg12EventSizeWraps",
                 [](LogBuilder& log) { set32(log, log.last() + 28, 0xFFFFFFF0); }, 1, AT_LAST},
        BadSizes{"Tcg2EventSizeWraps",
                 [](LogBuilder& log) { set32(log, log.bytes.size() - 10 - 4, 0xFFFFFFF0); }, 2,
                 AT_LAST},
        BadSizes{"LocationAbove4GiB", nullptr, 2,
                 [](const UINT8* at, const LogBuilder& log) {
                     // Exactly 4 GiB too far, so a distance cut to 32 bits would look right again.
                     return address(at + log.last()) + (UINT64(1) << 32);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TpmLogTest, FinalEventReachingPastTheAddressSpaceStopsTheCopy)
{
    const LogBuilder log = tcg2_log();
    const UINT8* at = log.place(fw);
    serve(2, at, address(at + log.last()));
    LogBuilder finals;
    finals.event2(2, ALGORITHMS, 4);
    finals.event2(2, ALGORITHMS, 4);
    // The field lies 4 bytes before the 4 data bytes. 72 + 0xFFFFFF00 = 0xFFFFFF48 still fits in
    // 32 bits; only added to the event's address does it pass 4 GiB. The whole copy is then given
    // up, whereas an unlisted algorithm in a final event merely ends the walk.
    set32(finals, finals.bytes.size() - 4 - 4, 0xFFFFFF00);   // second event's EventSize
    final_events(fw, 2, finals);
    capture_tpm_event_log();
    EXPECT_EQ(fw.table(TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.call_count("AllocatePool"), 0);
}

}  // namespace
