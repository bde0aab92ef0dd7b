// The simulated USB as the D2XX functions show it: the device snapshot, handles,
// injected faults, the call log and simulated time.
#include "platform/d2xx.h"
#include "sim/sim.h"
#include "tests/support/d2xx_calls.h"
#include "tests/support/sim_traces.h"
#include "ui/userint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Simulated time is in nanoseconds (Delay(0.001) later moves it by 1'000'000). Each D2XX call
// costs this one round trip by default, so the Nth logged call after a reset starts at N × 125,000
// ns.
constexpr std::uint64_t kRoundTrip = 125'000;
// An unusable handle with every bit set, one of the ways a caller can pass a handle the simulator
// never gave out.
FT_HANDLE const kAllBits = reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0});

// Both ends reset the world, so each test starts with no device attached, an empty call log and
// the clock at zero, and leaks nothing into the next test.
class UsbTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::world().reset(); }
    void TearDown() override { sim::world().reset(); }
};

// A generic device reports the X-series type. The instrument reports a 232R with a fixed
// description and ID, whatever serial it is given. Until something opens them, entries carry no
// flags and no handle.
TEST_F(UsbTest, ListShowsEveryAttachedDeviceWithItsIdentity) {
    sim::world().attach({.description = "USB <-> Serial", .serial = "A100", .bcdDevice = 0x1000});
    sim::world().attachInstrument("ZTX-7");
    const auto nodes = deviceList();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_STREQ(nodes[0].Description, "USB <-> Serial");
    EXPECT_EQ(nodes[0].Type, FT_DEVICE_X_SERIES);
    EXPECT_STREQ(nodes[1].Description, "ORVA_ZTX880Q");
    EXPECT_STREQ(nodes[1].SerialNumber, "ZTX-7");
    EXPECT_EQ(nodes[1].Type, FT_DEVICE_232R);
    EXPECT_EQ(nodes[1].ID, 0x04036001u);
    EXPECT_NE(nodes[0].LocId, nodes[1].LocId);
    for (const auto &n : nodes) {
        EXPECT_EQ(n.Flags, 0u);
        EXPECT_EQ(n.ftHandle, nullptr);
    }

    // Once this process has it open, the entry says so and carries the handle.
    FT_HANDLE h = openDevice(1);
    // deviceList() takes a fresh snapshot each time (Create, then GetDeviceInfoList), so the
    // opened state shows only in a list taken after the open.
    const auto after = deviceList();
    EXPECT_EQ(after[1].Flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
    EXPECT_EQ(after[1].ftHandle, h);
    EXPECT_EQ(after[0].ftHandle, nullptr);
    EXPECT_EQ(FT_Close(h), FT_OK);
    // Closing alone does not change the earlier list; a new snapshot is needed to see the handle
    // cleared.
    EXPECT_EQ(deviceList()[1].ftHandle, nullptr);
}

// FT_Open's index refers to the snapshot made by FT_CreateDeviceInfoList, not to the devices
// attached at the moment of the call.
TEST_F(UsbTest, ListIsASnapshotTakenByCreate) {
    const int a = sim::world().attach(otherDevice("first", "1"));
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 1u);
    sim::world().attachInstrument();
    std::array<FT_DEVICE_LIST_INFO_NODE, 4> nodes{};
    n = static_cast<DWORD>(nodes.size());
    ASSERT_EQ(FT_GetDeviceInfoList(nodes.data(), &n), FT_OK);
    EXPECT_EQ(n, 1u) << "a device plugged after the snapshot is not in it";

    // A device of the snapshot that has gone cannot be opened.
    sim::world().unplug(a);
    FT_HANDLE h = nullptr;
    // Index 0 is still in the snapshot, but its device has been unplugged. Index 5 is past the end
    // and -1 is negative; all three fail the same way and leave no handle open.
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(5, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(sim::world().openHandles(), 0);
}

// Twelve devices are listed, but the caller declares room for only ten. The count it gets back
// must be cut to ten, and only ten entries may be copied.
TEST_F(UsbTest, ListCopyNeverWritesPastTheCallersArray) {
    for (int i = 0; i < 12; ++i)
        sim::world().attach(otherDevice("dev" + std::to_string(i), "S"));
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 12u);

    // Ten entries the caller owns, then guard entries that must stay untouched.
    std::array<FT_DEVICE_LIST_INFO_NODE, 13> buffer;
    // The 0xA5 fill lets the check below tell written bytes from untouched ones across the three
    // entries after the tenth.
    std::memset(buffer.data(), 0xA5, sizeof buffer);
    n = 10;
    ASSERT_EQ(FT_GetDeviceInfoList(buffer.data(), &n), FT_OK);
    EXPECT_EQ(n, 10u);
    EXPECT_STREQ(buffer[9].Description, "dev9");
    const auto *guard = reinterpret_cast<const unsigned char *>(&buffer[10]);
    for (std::size_t i = 0; i < 3 * sizeof(FT_DEVICE_LIST_INFO_NODE); ++i)
        ASSERT_EQ(guard[i], 0xA5) << "byte " << i << " past the array was written";
}

// The identity fields keep room for a terminator. A 40-character serial comes back as 15
// characters and a 100-character description as 63.
TEST_F(UsbTest, LongIdentityTextsAreCutAndTerminated) {
    sim::world().attach(otherDevice(std::string(100, 'd'), std::string(40, '7')));
    const auto nodes = deviceList();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(std::string(nodes[0].SerialNumber), std::string(15, '7'));
    EXPECT_EQ(std::string(nodes[0].Description), std::string(63, 'd'));
}

// A device holds at most one open handle. The second FT_Open gets FT_DEVICE_NOT_OPENED and the
// count of open handles stays at one.
TEST_F(UsbTest, SecondOpenOfTheSameDeviceIsRefused) {
    sim::world().attachInstrument();
    deviceList();
    FT_HANDLE h = openDevice(0);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_Open(0, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(sim::world().openHandles(), 1);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(sim::world().openHandles(), 0);
    EXPECT_NE(openDevice(0), nullptr) << "closed devices open again";
}

// Every way a handle can be unusable, and what each call then answers.
TEST_F(UsbTest, UnusableHandlesAreRefusedWithoutHarm) {
    // Each case gives the status expected from the five I/O calls and the separate status expected
    // from FT_Close.
    struct Case {
        const char *name;
        FT_STATUS io;    // SetBitMode, GetBitMode, Write, SetBaudRate, CyclePort
        FT_STATUS close; // Close
    };
    // The enumerators index the cases array below, so their order must match the order of its
    // entries.
    enum Kind { AllBits, Null, Forged, Closed, Unplugged, Replugged, Cycled };
    const std::array<Case, 7> cases{{
        {"all bits set", FT_INVALID_HANDLE, FT_INVALID_HANDLE},
        {"null", FT_INVALID_HANDLE, FT_INVALID_HANDLE},
        {"forged", FT_INVALID_HANDLE, FT_INVALID_HANDLE},
        {"closed", FT_INVALID_HANDLE, FT_INVALID_HANDLE},
        {"device unplugged", FT_IO_ERROR, FT_INVALID_HANDLE},
        {"device unplugged and back", FT_IO_ERROR, FT_INVALID_HANDLE},
        {"port cycled", FT_IO_ERROR, FT_INVALID_HANDLE},
    }};
    // Each kind starts from a reset world, so handles left open by one iteration do not affect the
    // next iteration's count.
    for (int k = AllBits; k <= Cycled; ++k) {
        const Case &c = cases[static_cast<std::size_t>(k)];
        SCOPED_TRACE(c.name);
        sim::world().reset();
        const int id = sim::world().attachInstrument();
        deviceList();
        FT_HANDLE h = openDevice(0);
        switch (k) {
        case AllBits:
            h = kAllBits;
            break;
        case Null:
            h = nullptr;
            break;
        case Forged:
            // Eight bytes past a real handle gives an address that FT_Open never returned.
            h = reinterpret_cast<FT_HANDLE>(reinterpret_cast<std::uintptr_t>(h) + 8);
            break;
        case Closed:
            FT_Close(h);
            break;
        case Unplugged:
            sim::world().unplug(id);
            break;
        case Replugged:
            sim::world().unplug(id);
            sim::world().plug(id);
            break;
        case Cycled:
            // Cycling a live handle succeeds, but it leaves that handle dead for every call after
            // it, which is why the second CyclePort below is expected to fail.
            EXPECT_EQ(FT_CyclePort(h), FT_OK);
            break;
        }
        // Sentinel values: pins must survive a refused read, and written must be reset from 99 to
        // 0 by a refused write.
        UCHAR pins = 0x5A;
        DWORD written = 99;
        UCHAR byte = 0;
        EXPECT_EQ(FT_SetBitMode(h, 0x03, FT_BITMODE_SYNC_BITBANG), c.io);
        EXPECT_EQ(FT_GetBitMode(h, &pins), c.io);
        EXPECT_EQ(pins, 0x5A) << "a refused read leaves the caller's byte alone";
        EXPECT_EQ(FT_Write(h, &byte, 1, &written), c.io);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(FT_SetBaudRate(h, 921600), c.io);
        EXPECT_EQ(FT_CyclePort(h), c.io);
        EXPECT_EQ(FT_Close(h), c.close);
        // For the first three kinds, the genuine handle from openDevice is never closed, so one
        // handle stays open. For every other kind, the expected count is zero.
        EXPECT_EQ(sim::world().openHandles(), k <= Forged ? 1 : 0);
    }
}

// After an unplug, the device leaves the list; once plugged back, it opens under a new handle. The
// old handle then answers FT_IO_ERROR, not FT_INVALID_HANDLE.
TEST_F(UsbTest, DeviceThatCameBackOpensAfresh) {
    const int id = sim::world().attachInstrument();
    deviceList();
    FT_HANDLE old = openDevice(0);
    sim::world().unplug(id);
    EXPECT_TRUE(deviceList().empty());
    sim::world().plug(id);
    ASSERT_EQ(deviceList().size(), 1u);
    FT_HANDLE fresh = openDevice(0);
    EXPECT_NE(fresh, old);
    UCHAR pins = 0;
    EXPECT_EQ(FT_GetBitMode(fresh, &pins), FT_OK);
    EXPECT_EQ(FT_GetBitMode(old, &pins), FT_IO_ERROR);
    // The old handle still holds its slot until it is closed, as with the real driver.
    EXPECT_EQ(sim::world().openHandles(), 2);
    FT_Close(old);
    FT_Close(fresh);
    EXPECT_EQ(sim::world().openHandles(), 0);
}

TEST_F(UsbTest, InjectedFailuresHitTheNamedFunctionOnly) {
    sim::world().attachInstrument();
    // Makes the next two Opens fail with FT_DEVICE_NOT_OPENED. The call on the next line gives no
    // status, and the expected FT_IO_ERROR below shows that is its default; it fails one call.
    sim::world().failNext("Open", 2, FT_DEVICE_NOT_OPENED);
    sim::world().failNext("CreateDeviceInfoList");
    DWORD n = 77;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_IO_ERROR);
    // A failed Create leaves the caller's count at its sentinel value.
    EXPECT_EQ(n, 77u);
    deviceList();
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(sim::world().openHandles(), 0);
    // The two injected Open failures are used up, so the third Open succeeds.
    ASSERT_EQ(FT_Open(0, &h), FT_OK);

    // A failed write leaves the pins alone.
    ASSERT_EQ(FT_SetBitMode(h, 0xFF, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    sim::world().failNext("Write");
    UCHAR byte = 0x00;
    DWORD written = 0;
    EXPECT_EQ(FT_Write(h, &byte, 1, &written), FT_IO_ERROR);
    UCHAR pins = 0;
    EXPECT_EQ(FT_GetBitMode(h, &pins), FT_OK);
    EXPECT_EQ(pins, 0x00) << "latch still 0 from power-up";
    const auto &calls = sim::world().calls();
    ASSERT_GE(calls.size(), 3u);
    // The failed write is still logged, with its failing status, just before the GetBitMode that
    // follows it.
    EXPECT_EQ(calls[calls.size() - 2].text, "Write 00");
    EXPECT_EQ(calls[calls.size() - 2].status, FT_IO_ERROR);
}

TEST_F(UsbTest, UnplugBetweenTwoCallsOfOneSequence) {
    const int id = sim::world().attachInstrument();
    deviceList();
    FT_HANDLE h = openDevice(0);
    // Unplugs the device just before the second call from now. The SetBitMode below is the first
    // and succeeds; the GetBitMode is the second and finds the device gone.
    sim::world().unplugBeforeCall(id, 2);
    UCHAR pins = 0;
    EXPECT_EQ(FT_SetBitMode(h, 0x00, FT_BITMODE_SYNC_BITBANG), FT_OK);
    EXPECT_TRUE(sim::world().plugged(id));
    EXPECT_EQ(FT_GetBitMode(h, &pins), FT_IO_ERROR);
    EXPECT_FALSE(sim::world().plugged(id));
    DWORD n = 9;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(UsbTest, CallLogAndSimulatedTime) {
    sim::world().attachInstrument();
    deviceList();
    FT_HANDLE h = openDevice(0);
    FT_SetBaudRate(h, 921600);
    FT_SetBitMode(h, 0x7F, FT_BITMODE_ASYNC_BITBANG);
    UCHAR bytes[] = {0x00, 0x06, 0xA5};
    DWORD written = 0;
    FT_Write(h, bytes, 1, &written);
    UCHAR pins = 0;
    FT_GetBitMode(h, &pins);
    Delay(0.001);
    FT_Write(h, bytes, 3, &written);
    FT_Close(h);

    // Each entry is worded as the function name plus its arguments: bytes and masks in two-digit
    // hex, and modes as numbers (async bit-bang is 1).
    const std::vector<std::string> texts{"CreateDeviceInfoList",
                                         "GetDeviceInfoList",
                                         "Open 0",
                                         "SetBaudRate 921600",
                                         "SetBitMode 7F 1",
                                         "Write 00",
                                         "GetBitMode",
                                         "Delay 0.001",
                                         "Write 00 06 A5",
                                         "Close"};
    const auto &calls = sim::world().calls();
    ASSERT_EQ(calls.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(calls[i].text, texts[i]);
        EXPECT_EQ(calls[i].status, FT_OK) << texts[i];
    }
    // D0-D6 driven low, D7 an input on its pull-up.
    EXPECT_EQ(calls[6].value, 0x80);
    // None of the first seven calls carries any payload beyond one byte, so each starts exactly
    // one round trip after the one before.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(calls[i].t, i * kRoundTrip) << texts[i];
    // Delay itself costs no round trip.
    EXPECT_EQ(calls[8].t, calls[7].t + 1'000'000) << "Delay moves the clock by its argument";
    // Three bytes leave at the bit-bang rate (16 x baud) after the first.
    const std::uint64_t period = 1'000'000'000ull / (921600ull * 16);
    EXPECT_EQ(calls[9].t, calls[8].t + kRoundTrip + 2 * period);

    // Changes the cost of one round trip, so a single Create now moves the clock by exactly 1000
    // ns.
    sim::world().setLatency(1000);
    const std::uint64_t before = sim::now();
    DWORD n = 0;
    FT_CreateDeviceInfoList(&n);
    EXPECT_EQ(sim::now(), before + 1000);
}

// The log keeps calls compactly and words them when read: read in pieces, and
// again after a clear, it reads as the calls were made.
TEST_F(UsbTest, CallLogReadInPiecesReadsAsMade) {
    sim::world().attachInstrument();
    deviceList();
    EXPECT_EQ(callTexts(), (std::vector<std::string>{"CreateDeviceInfoList", "GetDeviceInfoList"}));
    FT_HANDLE h = openDevice(0);
    FT_HANDLE none = nullptr;
    // A failed Open is logged too, with its status, as the check on calls[3] below confirms.
    EXPECT_EQ(FT_Open(-1, &none), FT_DEVICE_NOT_FOUND);
    // A free-text entry goes into the same log and counts among its calls, making six entries once
    // SetBitMode has run.
    sim::recordCall("marker: between the opens");
    FT_SetBitMode(h, 0x0A, FT_BITMODE_SYNC_BITBANG);
    EXPECT_EQ(sim::world().calls().size(), 6u);
    UCHAR bytes[] = {0xFF, 0x0A};
    DWORD written = 0;
    FT_Write(h, bytes, 2, &written);
    // A zero-length write is logged as a bare "Write", with no bytes after it.
    FT_Write(h, bytes, 0, &written);
    Delay(2.5e-7);

    EXPECT_EQ(callTexts(),
              (std::vector<std::string>{"CreateDeviceInfoList", "GetDeviceInfoList", "Open 0",
                                        "Open -1", "marker: between the opens", "SetBitMode 0A 4",
                                        "Write FF 0A", "Write", "Delay 2.5e-07"}));
    EXPECT_EQ(sim::world().calls()[3].status, FT_DEVICE_NOT_FOUND);
    // Clearing empties the log. Calls made afterwards are read from a fresh start.
    sim::world().clearCalls();
    FT_Close(h);
    EXPECT_EQ(callTexts(), std::vector<std::string>{"Close"});
}

TEST_F(UsbTest, PinsFollowMaskLatchAndMode) {
    sim::world().attachInstrument();
    deviceList();
    FT_HANDLE h = openDevice(0);
    UCHAR pins = 0;
    FT_GetBitMode(h, &pins);
    EXPECT_EQ(pins, 0xFF) << "serial mode at rest: TXD, RTS# and DTR# high, the inputs pulled up";
    FT_SetBitMode(h, 0x7F, FT_BITMODE_ASYNC_BITBANG);
    UCHAR latch = 0x55;
    DWORD written = 0;
    FT_Write(h, &latch, 1, &written);
    FT_GetBitMode(h, &pins);
    // Mask 0x7F takes D0 to D6 from the latch: 0x55 & 0x7F = 0x55. D7 is an input pulled up and
    // adds 0x80, giving 0xD5.
    EXPECT_EQ(pins, 0xD5);
    // In serial mode a written byte leaves on TXD and the latch is not touched:
    // the line is back at rest when the write has returned.
    FT_SetBitMode(h, 0x00, FT_BITMODE_RESET);
    latch = 0x00;
    FT_Write(h, &latch, 1, &written);
    FT_GetBitMode(h, &pins);
    EXPECT_EQ(pins, 0xFF);
    // Mode 0x40 is refused as an invalid parameter, and a baud rate of 50 is refused as an invalid
    // baud rate.
    EXPECT_EQ(FT_SetBitMode(h, 0xFF, 0x40), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetBaudRate(h, 50), FT_INVALID_BAUD_RATE);
}

// D0's changes in a VCD of the bridge, (time, level), its starting values left out.
std::vector<std::pair<std::uint64_t, int>> txdChanges(const std::string &vcd) {
    // Each pair is the time of the last "#" line before the change and D0's new level, taken from
    // its "!" identifier.
    std::vector<std::pair<std::uint64_t, int>> changes;
    std::uint64_t t = 0;
    bool startingValues = false;
    std::istringstream in(vcd);
    for (std::string line; std::getline(in, line);) {
        if (line == "$dumpvars" || line == "$end") {
            // "$dumpvars" begins the block of starting values, and the next "$end" ends it. Any
            // other "$end" leaves the flag false.
            startingValues = line == "$dumpvars";
        } else if (line.starts_with('#')) {
            t = std::stoull(line.substr(1));
        } else if (!startingValues && (line == "0!" || line == "1!")) {
            changes.emplace_back(t, line[0] - '0');
        }
    }
    return changes;
}

// TXD is D0: a byte written in serial mode is a UART frame on it (start bit,
// data from bit 0, stop bit), and on the instrument's bridge those are clock
// pulses with the data line high, which no chip takes for a start or a stop.
TEST_F(UsbTest, SerialModeSendsWrittenBytesOnTxd) {
    // The VCD and bus events are cleared after the baud rate is set, so the traces checked below
    // hold only the one written byte.
    sim::world().attachInstrument();
    deviceList();
    FT_HANDLE h = openDevice(0);
    ASSERT_EQ(FT_SetBaudRate(h, 115200), FT_OK);
    sim::world().clearVcd();
    sim::world().clearBusEvents();
    const std::uint64_t start = sim::now();
    ASSERT_EQ(writeByte(h, 0x35), FT_OK); // 0011 0101: 1 0 1 0 1 1 0 0 from bit 0

    // One bit lasts 1e9 / 115200, which truncates to 8680 ns. The frame starts at the time of the
    // write call itself.
    const std::uint64_t bit = 1'000'000'000ull / 115200;
    // A level is listed only where it changes. Bits 4 and 5 are both 1, so nothing is listed at
    // +6. Bits 6 and 7 are both 0, so nothing is listed at +8. The stop bit rises at +9.
    const std::vector<std::pair<std::uint64_t, int>> frame{
        {start, 0},           {start + bit, 1},     {start + 2 * bit, 0}, {start + 3 * bit, 1},
        {start + 4 * bit, 0}, {start + 5 * bit, 1}, {start + 7 * bit, 0}, {start + 9 * bit, 1}};
    EXPECT_EQ(txdChanges(sim::world().vcd()), frame);
    EXPECT_EQ(readPins(h), 0xFF) << "the next call finds the line at rest";
    EXPECT_EQ(sim::world().busText(), "");
    EXPECT_EQ(sim::world().contentions(), 0);
}

// The vendor's driver reads the chip's samples as they come, so a synchronous
// write longer than the chip's to-host buffer still reaches the pins whole.
TEST_F(UsbTest, LongSynchronousWriteReachesThePinsWhole) {
    // The 600-byte write is longer than the chip's to-host buffer, which is what this test is
    // about.
    sim::world().attachInstrument();
    deviceList();
    FT_HANDLE h = openDevice(0);
    // The upper nibble is made outputs and the lower nibble left as inputs.
    ASSERT_EQ(FT_SetBitMode(h, 0xF0, FT_BITMODE_SYNC_BITBANG), FT_OK);
    std::vector<UCHAR> bytes(600, 0x00);
    bytes.back() = 0xA0;
    DWORD written = 0;
    const std::uint64_t start = sim::now();
    ASSERT_EQ(FT_Write(h, bytes.data(), DWORD(bytes.size()), &written), FT_OK);
    EXPECT_EQ(written, 600u);
    // The pins read 0xAF: the last latch byte 0xA0 sets the upper nibble, and the lower nibble is
    // inputs on their pull-ups.
    EXPECT_EQ(readPins(h), 0xAF);
    // No baud rate is set, so the period uses 9600 baud: 1e9 / 153,600 truncates to 6510 ns. The
    // write and the readPins call cost one round trip each, and the 599 bytes after the first cost
    // one period each: 250,000 + 3,899,490 = 4,149,490 ns.
    const std::uint64_t period = 1'000'000'000ull / (9600ull * 16);
    EXPECT_EQ(sim::now(), start + 2 * kRoundTrip + 599 * period);
}

} // namespace
