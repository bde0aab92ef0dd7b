// lowlevel against the simulated USB: the exact driver calls of discovery and
// open, the output queue, and the handle kept across reconnects.
#include "sim/sim.h"
#include "tests/support/sim_traces.h"
#include "transport/bench_diagnostics.h"
#include "transport/lowlevel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string writeText(const std::vector<int> &bytes) {
    std::string s = "Write";
    char hex[4];
    for (int b : bytes) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        s += hex;
    }
    return s;
}

int attachOther(const std::string &description, const std::string &serial = "X") {
    sim::DeviceInfo device;
    device.description = description;
    device.serial = serial;
    return sim::world().attach(device);
}

const std::vector<std::string> kFreshOpen = {
    "CreateDeviceInfoList", "GetDeviceInfoList", "Open 0",
    "SetBaudRate 921600",   "SetBitMode 7F 1",   "Write 00"};

class LowLevelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lowlevel::close();
        sim::world().reset();
        outputShadow = 0;
    }
    void TearDown() override { lowlevel::close(); }
};

TEST_F(LowLevelTest, NoDeviceAttachedOpensNothingAndThePortIsInert) {
    EXPECT_EQ(usb_aliveQ(), 0);
    EXPECT_EQ(init_usb(), 0);
    EXPECT_EQ(countCallsStartingWith("Open"), 0);
    EXPECT_EQ(ftHandle, kNoDevice);

    sim::world().clearCalls();
    usb_output(1);
    EXPECT_EQ(usb_input(), 255);
    EXPECT_TRUE(sim::world().calls().empty()); // the port reaches no driver without a device
    lowlevel::close(); // close asks the driver all the same, which refuses the handle
    ASSERT_EQ(callTexts(), std::vector<std::string>{"Close"});
    EXPECT_EQ(sim::world().calls()[0].status, FT_INVALID_HANDLE);
    EXPECT_EQ(ftHandle, kNoDevice);
}

// Which attached device, if any, is the instrument.
struct DiscoveryCase {
    const char *name;
    std::vector<std::string> descriptions; // in list order
    int alive;
    int opened; // list position opened, -1 for none
};

void PrintTo(const DiscoveryCase &c, std::ostream *os) {
    *os << c.name;
}

class Discovery : public LowLevelTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, FindsTheInstrumentByItsWholeDescription) {
    const DiscoveryCase &c = GetParam();
    for (const std::string &d : c.descriptions)
        attachOther(d);
    EXPECT_EQ(usb_aliveQ(), c.alive);
    EXPECT_EQ(init_usb(), c.opened >= 0 ? 1 : 0);
    if (c.opened >= 0) {
        EXPECT_EQ(countCallsStartingWith("Open"), 1);
        EXPECT_EQ(countCallsStartingWith("Open " + std::to_string(c.opened)), 1);
    } else {
        EXPECT_EQ(countCallsStartingWith("Open"), 0);
    }
}

std::vector<std::string> twelveWithInstrumentAt(int position) {
    std::vector<std::string> list(12, "FT232R USB UART");
    list[static_cast<std::size_t>(position)] = "ORVA_ZTX880Q";
    return list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    ::testing::Values(
        DiscoveryCase{"OtherDevicesOnly", {"FT232R USB UART", "USB <-> Serial"}, 0, -1},
        DiscoveryCase{"LetterCaseIgnored", {"FT232R USB UART", "orva_ztx880q"}, 1, 1},
        DiscoveryCase{"OneCharacterMoreIsNotIt", {"ORVA_ZTX880Q2"}, 0, -1},
        DiscoveryCase{"PrefixIsNotIt", {"ORVA_ZTX880"}, 0, -1},
        DiscoveryCase{"LastMatchWins", {"A", "ORVA_ZTX880Q", "B", "ORVA_ZTX880Q"}, 1, 3},
        // More bridges than the list holds: the first ten are examined, and
        // nothing is written past the list (the sanitizer build watches that).
        DiscoveryCase{"TwelveDevicesInstrumentTenth", twelveWithInstrumentAt(9), 1, 9},
        DiscoveryCase{"TwelveDevicesInstrumentEleventh", twelveWithInstrumentAt(10), 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LowLevelTest, FreshOpenMakesExactlyTheOpenSequence) {
    sim::world().attachInstrument();
    sim::world().clearCalls();
    ASSERT_EQ(init_usb(), 1);
    EXPECT_EQ(callTexts(), kFreshOpen);
    EXPECT_NE(ftHandle, kNoDevice);
    EXPECT_EQ(sim::world().openHandles(), 1);
}

// The serial numbers go to whoever asked, as init_usb finds them: the last one
// told is the device it opens. Without a report nothing is told to anyone.
std::vector<std::string> reportedSerials;

TEST_F(LowLevelTest, ReportsTheSerialNumberOfTheDeviceItOpens) {
    attachOther("ORVA_ZTX880Q", "FIRST-1");
    attachOther("other", "OTHER-2");
    attachOther("ORVA_ZTX880Q", "LAST-3");
    reportedSerials.clear();
    ASSERT_EQ(init_usb([](const char *serial) { reportedSerials.emplace_back(serial); }), 1);
    EXPECT_EQ(reportedSerials, (std::vector<std::string>{"FIRST-1", "LAST-3"}));
    EXPECT_EQ(sim::world().openHandles(), 1);
}

// A failure at each step of discovery and open: what was called, and that no
// handle is left behind once the next attempt succeeds.
struct OpenFailure {
    const char *function;
    std::vector<std::string> calls;
};

void PrintTo(const OpenFailure &c, std::ostream *os) {
    *os << c.function;
}

class OpenFails : public LowLevelTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFails, ReturnsZeroAndTheRetryLeavesOneHandle) {
    const OpenFailure &c = GetParam();
    sim::world().attachInstrument();
    sim::world().clearCalls();
    sim::world().failNext(c.function);
    EXPECT_EQ(init_usb(), 0);
    EXPECT_EQ(callTexts(), c.calls);

    ASSERT_EQ(init_usb(), 1);
    EXPECT_EQ(sim::world().openHandles(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFails,
    ::testing::Values(OpenFailure{"CreateDeviceInfoList", {"CreateDeviceInfoList"}},
                      OpenFailure{"GetDeviceInfoList",
                                  {"CreateDeviceInfoList", "GetDeviceInfoList", "CyclePort"}},
                      OpenFailure{"Open", {"CreateDeviceInfoList", "GetDeviceInfoList", "Open 0"}},
                      OpenFailure{"SetBaudRate",
                                  {"CreateDeviceInfoList", "GetDeviceInfoList", "Open 0",
                                   "SetBaudRate 921600"}},
                      OpenFailure{"SetBitMode",
                                  {"CreateDeviceInfoList", "GetDeviceInfoList", "Open 0",
                                   "SetBaudRate 921600", "SetBitMode 7F 1"}}),
    [](const auto &info) { return std::string(info.param.function); });

TEST_F(LowLevelTest, ReconnectReleasesTheOldHandleBeforeOpeningAgain) {
    const int id = sim::world().attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    sim::world().unplug(id);
    sim::world().plug(id);
    sim::world().clearCalls();
    ASSERT_EQ(init_usb(), 1);
    const std::vector<std::string> expected = {
        "CreateDeviceInfoList", "GetDeviceInfoList", "Close",   "Open 0",
        "SetBaudRate 921600",   "SetBitMode 7F 1",   "Write 00"};
    EXPECT_EQ(callTexts(), expected);
    EXPECT_EQ(sim::world().openHandles(), 1);
}

TEST_F(LowLevelTest, NoMatchKeepsTheEarlierHandleAndOpensNothing) {
    const int id = sim::world().attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE before = ftHandle;
    sim::world().unplug(id);
    attachOther("FT232R USB UART");
    sim::world().clearCalls();
    EXPECT_EQ(init_usb(), 0);
    EXPECT_EQ(countCallsStartingWith("Open"), 0);
    EXPECT_EQ(countCallsStartingWith("Close"), 0);
    EXPECT_EQ(ftHandle, before);
}

TEST_F(LowLevelTest, CloseReleasesTheDeviceOnce) {
    sim::world().attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    sim::world().clearCalls();
    lowlevel::close();
    lowlevel::close(); // the second finds no handle: refused, nothing released twice
    EXPECT_EQ(callTexts(), (std::vector<std::string>{"Close", "Close"}));
    EXPECT_EQ(sim::world().calls()[0].status, FT_OK);
    EXPECT_EQ(sim::world().calls()[1].status, FT_INVALID_HANDLE);
    EXPECT_EQ(ftHandle, kNoDevice);
    EXPECT_EQ(sim::world().openHandles(), 0);
}

class OutputPort : public LowLevelTest {
  protected:
    void SetUp() override {
        LowLevelTest::SetUp();
        sim::world().attachInstrument();
        ASSERT_EQ(init_usb(), 1);
        sim::world().clearCalls();
    }
};

TEST_F(OutputPort, QueueSendsWhenFullAndIsEmptyAfterwards) {
    outputShadow = 0x155; // only the low byte is queued
    for (int i = 0; i < kOutputQueueSize - 1; ++i)
        usb_output(0);
    EXPECT_TRUE(sim::world().calls().empty());
    usb_output(0);
    ASSERT_EQ(sim::world().calls().size(), 1u);
    EXPECT_EQ(sim::world().calls()[0].text, writeText(std::vector<int>(kOutputQueueSize, 0x55)));

    sim::world().clearCalls();
    usb_output(1); // an empty queue plus this byte: exactly one byte goes out
    EXPECT_EQ(callTexts(), std::vector<std::string>{"Write 55"});
}

TEST_F(OutputPort, FailedWriteEmptiesTheQueue) {
    usb_output(0);
    sim::world().failNext("Write");
    usb_output(1);
    sim::world().clearCalls();
    usb_output(1);
    EXPECT_EQ(callTexts(), std::vector<std::string>{"Write 00"});
}

TEST_F(OutputPort, CloseDropsWhatWasQueuedForTheOldConnection) {
    outputShadow = 0x11;
    usb_output(0);
    lowlevel::close();
    ASSERT_EQ(init_usb(), 1);
    sim::world().clearCalls();
    usb_output(1);
    EXPECT_EQ(callTexts(), std::vector<std::string>{"Write 11"});
}

TEST_F(OutputPort, BitLoadDacShiftsTheWordInOneWrite) {
    bit_load_dac(0, 0x8001);
    std::vector<int> frame = {0x06, 0x04, 0x03, 0x01};
    for (int i = 0; i < 14; ++i)
        frame.insert(frame.end(), {0x02, 0x00});
    frame.insert(frame.end(), {0x07, 0x05, 0x06, 0x04});
    EXPECT_EQ(callTexts(), std::vector<std::string>{writeText(frame)});
    EXPECT_EQ(outputShadow, 0x04);

    // Select 1 uses D3 and leaves D2 and the upper bits as they were.
    outputShadow = 0xF0;
    sim::world().clearCalls();
    bit_load_dac(1, 0x0000);
    ASSERT_EQ(sim::world().calls().size(), 1u);
    EXPECT_EQ(sim::world().calls()[0].text.substr(0, 24), "Write FA F8 F2 F0 F2 F0 ");
    EXPECT_EQ(outputShadow, 0xF8);
}

TEST_F(OutputPort, InputReadsThePinsOr255OnFailure) {
    const int pins = usb_input();
    ASSERT_EQ(sim::world().calls().size(), 1u);
    EXPECT_EQ(sim::world().calls()[0].text, "GetBitMode");
    EXPECT_EQ(pins, sim::world().calls()[0].value);
    sim::world().failNext("GetBitMode");
    EXPECT_EQ(usb_input(), 255);
}

} // namespace

// One process per instrument: the serial number selects the bridge, every other
// instrument is absent, and one held by another program is in use, not a fault.
class SelectedSerialTest : public LowLevelTest {
  protected:
    void SetUp() override {
        LowLevelTest::SetUp();
        first = sim::world().attachInstrument("ZTX880Q-0001");
        second = sim::world().attachInstrument("ZTX880Q-0002");
    }
    void TearDown() override {
        usb_select_serial("");
        LowLevelTest::TearDown();
    }
    int first = -1, second = -1;
};

TEST_F(SelectedSerialTest, EachSerialOpensItsOwnBridgeAndNoOther) {
    const struct {
        const char *serial;
        const char *open; // the Open call of init_usb
    } cases[] = {{"ZTX880Q-0001", "Open 0"}, {"ZTX880Q-0002", "Open 1"}, {"", "Open 1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial);
        lowlevel::close();
        usb_select_serial(c.serial);
        sim::world().clearCalls();
        EXPECT_EQ(usb_aliveQ(), 1);
        ASSERT_EQ(init_usb(), 1);
        EXPECT_EQ(countCallsStartingWith("Open"), 1);
        EXPECT_EQ(countCallsStartingWith(c.open), 1);
    }

    // Another process's instrument is absent to this one, even alone on the bus.
    lowlevel::close();
    usb_select_serial("ZTX880Q-0003");
    sim::world().clearCalls();
    EXPECT_EQ(usb_aliveQ(), 0);
    EXPECT_EQ(init_usb(), 0);
    EXPECT_EQ(countCallsStartingWith("Open"), 0);
    // Serial numbers are compared exactly.
    usb_select_serial("ztx880q-0001");
    EXPECT_EQ(usb_aliveQ(), 0);
}

TEST_F(SelectedSerialTest, AnInstrumentHeldElsewhereIsInUse) {
    usb_select_serial("ZTX880Q-0002");
    sim::world().holdElsewhere(second, true);
    EXPECT_EQ(usb_aliveQ(), 1);
    EXPECT_EQ(usb_in_useQ(), 1); // known from the list alone
    EXPECT_EQ(init_usb(), 0);
    EXPECT_EQ(usb_in_useQ(), 1);
    EXPECT_EQ(ftHandle, kNoDevice);

    // The other instrument is no business of this process, held or not.
    usb_select_serial("ZTX880Q-0001");
    EXPECT_EQ(usb_aliveQ(), 1);
    EXPECT_EQ(usb_in_useQ(), 0);
    ASSERT_EQ(init_usb(), 1);
    EXPECT_EQ(usb_in_useQ(), 0);

    // Let go by the other program: free again.
    lowlevel::close();
    usb_select_serial("ZTX880Q-0002");
    sim::world().holdElsewhere(second, false);
    EXPECT_EQ(usb_aliveQ(), 1);
    EXPECT_EQ(usb_in_useQ(), 0);
    EXPECT_EQ(init_usb(), 1);
}

TEST_F(SelectedSerialTest, TheListShowsEveryInstrumentItsPlaceAndWhoHoldsIt) {
    attachOther("USB Serial Converter");
    sim::world().holdElsewhere(second, true);
    std::array<InstrumentListing, kDeviceListSize> found{};
    ASSERT_EQ(usb_list_instruments(found), 2);
    EXPECT_STREQ(found[0].serial, "ZTX880Q-0001");
    EXPECT_STREQ(found[0].description, "ORVA_ZTX880Q");
    EXPECT_FALSE(found[0].heldElsewhere);
    EXPECT_TRUE(found[0].openable);
    EXPECT_STREQ(found[1].serial, "ZTX880Q-0002");
    EXPECT_TRUE(found[1].heldElsewhere);
    EXPECT_FALSE(found[1].openable);
    EXPECT_NE(found[0].location, found[1].location);
    // The look leaves nothing open.
    EXPECT_EQ(sim::world().openHandles(), 0);
    EXPECT_EQ(ftHandle, kNoDevice);

    usb_select_serial("ZTX880Q-0002");
    ASSERT_EQ(usb_list_instruments(found), 1);
    EXPECT_STREQ(found[0].serial, "ZTX880Q-0002");
    usb_select_serial("ZTX880Q-0009");
    EXPECT_EQ(usb_list_instruments(found), 0);
}

TEST(UsbLocation, ReadsAsLinuxNamesTheDevicesPlace) {
    const struct {
        std::uint8_t bus;
        std::vector<std::uint8_t> ports;
        const char *text;
    } cases[] = {
        {1, {2}, "1-2"},
        {3, {1, 4}, "3-1.4"},
        {2, {1, 2, 3, 63}, "2-1.2.3.63"},
        {255, {10, 14}, "255-10.14"},
        {1, {1, 2, 3, 4, 5}, "1"}, // deeper than the field holds: the bus only
        {1, {64}, "1"},            // a port beyond what the field holds
        {4, {}, "4"},
    };
    for (const auto &c : cases) {
        char text[32];
        usb_location_text(FT_LocIdFromPath(c.bus, c.ports.data(), int(c.ports.size())), text);
        EXPECT_STREQ(text, c.text);
    }
}
