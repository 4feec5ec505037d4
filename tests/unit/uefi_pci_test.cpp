// The bus-master shutdown against the fake firmware's PCI I/O devices: who
// is disconnected, which bridges lose bus mastering and in what order, and
// the failures of each step.
#include "uefi/tables.h"

#include "uefi_stub_fixture.h"

namespace {

constexpr UINT16 VGA = 0x0300, NETWORK = 0x0200, BRIDGE = 0x0604, STORAGE = 0x0106;
constexpr const char* LOCATE_FAILED = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";

class PciTest : public StubTest {
protected:
    // Handles given to DisconnectController, as device indices.
    std::vector<int> disconnected() const
    {
        std::vector<int> indices;
        for (EFI_HANDLE h : fw.disconnected)
            for (std::size_t i = 0; i < devices.size(); ++i)
                if (devices[i]->handle == h)
                    indices.push_back(int(i));
        return indices;
    }

    fake::PciDevice& add(UINTN bus, UINT16 class_code, UINT16 command)
    {
        devices.push_back(&fw.add_pci_device(bus, class_code, command));
        return *devices.back();
    }

    std::vector<fake::PciDevice*> devices;
};

TEST_F(PciTest, DisconnectsOffBusZeroThenStopsBridges)
{
    add(1, VGA, 0x0007);        // 0: display on bus 1, stays connected
    add(1, NETWORK, 0x0006);    // 1: disconnected, never written
    add(0, STORAGE, 0x0006);    // 2: bus 0, stays connected
    add(0, BRIDGE, 0x0107);     // 3: root bridge: stays connected, loses bus mastering
    add(2, BRIDGE, 0x0006);     // 4: disconnected, then loses bus mastering
    add(0, BRIDGE, 0x0403);     // 5: bus mastering already off: not written
    // The handle buffer is EfiLoaderData pool, for the handles' byte size.
    std::vector<Block> at_release;
    fw.on_call = [&](const std::string& service, int) {
        if (service == "FreePool")
            at_release = live();
    };

    stop_bridge_bus_mastering();

    EXPECT_EQ(disconnected(), (std::vector<int>{1, 4}));
    using Writes = std::vector<std::pair<UINT32, UINT16>>;
    EXPECT_EQ(devices[3]->writes, (Writes{{0x04, 0x0103}}));
    EXPECT_EQ(devices[4]->writes, (Writes{{0x04, 0x0002}}));
    for (int i : {0, 1, 2, 5})
        EXPECT_TRUE(devices[i]->writes.empty()) << i;
    // Every disconnection comes before the first write.
    const std::vector<std::string> calls = services();
    const auto first_write = std::find(calls.begin(), calls.end(), "PciIo.Pci.Write");
    EXPECT_EQ(std::count(first_write, calls.end(), "DisconnectController"), 0);
    EXPECT_EQ(at_release.size(), 1u);
    if (!at_release.empty()) {
        EXPECT_EQ(std::get<0>(at_release[0]), true);
        EXPECT_EQ(std::get<1>(at_release[0]), UINT32(EfiLoaderData));
        EXPECT_EQ(std::get<3>(at_release[0]), 6 * sizeof(EFI_HANDLE));
    }
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(fw.console(), "");
}

TEST_F(PciTest, NoPciHandlesChangesNothing)
{
    stop_bridge_bus_mastering();
    EXPECT_EQ(services(), std::vector<std::string>{"LocateHandle"});
    EXPECT_EQ(fw.console(), "");
}

// Steps that fail: the message, and what still happens.
struct PciFailure {
    const char* name;
    const char* service;
    int occurrence;
    EFI_STATUS status;
    std::string console;
    std::vector<int> disconnected;
    std::vector<int> written;      // devices whose command register was written
};

void PrintTo(const PciFailure& c, std::ostream* os) { *os << c.name; }

class PciFails : public PciTest, public ::testing::WithParamInterface<PciFailure> {};

TEST_P(PciFails, ReportsAndGoesOn)
{
    const PciFailure& c = GetParam();
    add(1, NETWORK, 0x0006);   // 0
    add(2, BRIDGE, 0x0006);    // 1
    add(0, BRIDGE, 0x0006);    // 2
    fw.fail(c.service, c.occurrence, c.status);
    stop_bridge_bus_mastering();
    EXPECT_EQ(fw.console(), c.console);
    EXPECT_EQ(disconnected(), c.disconnected);
    std::vector<int> written;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (!devices[i]->writes.empty())
            written.push_back(int(i));
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(live().empty());
}

const std::string WRITE_FAILED = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

INSTANTIATE_TEST_SUITE_P(, PciFails,
    ::testing::Values(
        PciFailure{"FirstSearchFails", "LocateHandle", 1, EFI_DEVICE_ERROR, LOCATE_FAILED, {}, {}},
        PciFailure{"FirstSearchNotFound", "LocateHandle", 1, EFI_NOT_FOUND, "", {}, {}},
        PciFailure{"FirstSearchSucceeds", "LocateHandle", 1, EFI_SUCCESS, "", {}, {}},
        PciFailure{"BufferRefused", "AllocatePool", 1, EFI_OUT_OF_RESOURCES,
                   "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n", {}, {}},
        PciFailure{"SecondSearchFails", "LocateHandle", 2, EFI_DEVICE_ERROR, LOCATE_FAILED, {}, {}},
        // Pass 1 skips a handle whose lookup, location or class read fails.
        PciFailure{"ProtocolLookupFails", "HandleProtocol", 1, EFI_UNSUPPORTED, "", {1}, {1, 2}},
        PciFailure{"LocationFails", "PciIo.GetLocation", 2, EFI_DEVICE_ERROR, "", {0}, {1, 2}},
        PciFailure{"ClassReadFails", "PciIo.Pci.Read", 1, EFI_DEVICE_ERROR, "", {1}, {1, 2}},
              // Reads 1 and 2 are pass 1's; pass 2 reads device 0's class, then
        // bridge 1's class and command.
        PciFailure{"CommandReadFails", "PciIo.Pci.Read", 5, EFI_DEVICE_ERROR, "", {0, 1}, {2}},
        PciFailure{"WriteFails", "PciIo.Pci.Write", 1, EFI_DEVICE_ERROR, WRITE_FAILED, {0, 1},
                   {2}},
        PciFailure{"DisconnectFails", "DisconnectController", 1, EFI_DEVICE_ERROR, "", {1},
                   {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PciTest, EveryFailedWriteIsReported)
{
    add(0, BRIDGE, 0x0006).write_answer = EFI_DEVICE_ERROR;
    add(0, BRIDGE, 0x0006).write_answer = EFI_DEVICE_ERROR;
    stop_bridge_bus_mastering();
    EXPECT_EQ(fw.console(), WRITE_FAILED + WRITE_FAILED);
}

}  // namespace
