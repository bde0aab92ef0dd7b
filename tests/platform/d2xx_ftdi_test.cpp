// The real USB path (libftdi1 + our D2XX functions) against emulated FT232Rs.
#include "sim/usb_emulator.h"
#include "tests/platform/connect_sequence.h"
#include "tests/platform/fresh_usb.h"
#include "tests/support/d2xx_calls.h"

#include "chips/ds4520.h"
#include "platform/d2xx.h"
#include "sim/board.h"
#include "sim/bridge.h"
#include "sim/generic_slave.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <ftdi.h>

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Each test starts from usbemu::startEmpty with cleared counters, and TearDown closes the
// connection even after a failed ASSERT, so no open handle carries into the next test.
class UsbPath : public ::testing::Test {
  protected:
    void SetUp() override {
        usbemu::startEmpty();
        usbemu::clearCounters();
    }
    void TearDown() override { lowlevel::close(); }
};

// The libusb functions libftdi1 imports, read from its dynamic symbol table.
std::vector<std::string> libusbImportsOfLibftdi() {
    Dl_info info{};
    // dladdr on ftdi_new yields the path of the shared object defining it, which is then read
    // whole.
    if (dladdr(reinterpret_cast<void *>(&ftdi_new), &info) == 0) return {};
    std::ifstream in(info.dli_fname, std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the 64-bit ELF layout is parsed; a file shorter than its header gives an empty list,
    // which the caller's size check reports.
    if (elf.size() < sizeof(Elf64_Ehdr)) return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    // The section header table sits at e_shoff with e_shnum entries.
    std::memcpy(sections.data(), elf.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    std::vector<std::string> names;
    for (const Elf64_Shdr &s : sections) {
        if (s.sh_type != SHT_DYNSYM) continue;
        // sh_link of the dynamic symbol table names the section holding its string table, and
        // st_name is an offset into it.
        const char *strings = elf.data() + sections[s.sh_link].sh_offset;
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, elf.data() + s.sh_offset + off, sizeof sym);
            const std::string name = strings + sym.st_name;
            // Undefined symbols are the ones the library imports; keeping those prefixed libusb_
            // gives the libusb functions libftdi1 calls.
            if (sym.st_shndx == SHN_UNDEF && name.rfind("libusb_", 0) == 0) names.push_back(name);
        }
    }
    return names;
}

// Each imported libusb function, resolved through the global scope as the dynamic linker would,
// must come from the same file as usbemu::reset; a match in any other object would mean real USB
// access.
TEST(Interposition, EveryLibusbFunctionLibftdiCallsIsTheEmulators) {
    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&usbemu::reset), &self), 0);
    std::vector<std::string> names = libusbImportsOfLibftdi();
    // Fewer than 20 names means the ELF parse failed, not that libftdi1 imports little.
    ASSERT_GE(names.size(), 20u) << "could not read libftdi1's imports";
    names.push_back("libusb_reset_device"); // ours
    for (const std::string &name : names) {
        void *sym = dlsym(RTLD_DEFAULT, name.c_str());
        Dl_info where{};
        ASSERT_NE(sym, nullptr) << name;
        ASSERT_NE(dladdr(sym, &where), 0) << name;
        EXPECT_STREQ(where.dli_fname, self.dli_fname) << name << " would reach the real USB";
    }
}

// Only FTDI devices are listed: the mouse, attached with another vid, is left out, and the rest
// keep attach order.
TEST_F(UsbPath, ListsFtdiDevicesWithTheirOwnStrings) {
    usbemu::attachInstrument("ZTX-A");
    usbemu::attach(
        {.description = "Dual RS232-HS", .serial = "OTHER", .pid = 0x6010, .bcdDevice = 0x0700});
    usbemu::attach({.description = "USB Optical Mouse",
                    .serial = "OTHER",
                    .vid = 0x046D,
                    .pid = 0xC077}); // not FTDI

    const auto nodes = deviceList();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_STREQ(nodes[0].Description, "ORVA_ZTX880Q");
    EXPECT_STREQ(nodes[0].SerialNumber, "ZTX-A");
    EXPECT_EQ(nodes[0].Type, FT_DEVICE_232R);
    // ID packs the vendor id above the product id: 0x0403 and 0x6001 give 0x04036001, and the
    // 0x6010 device gives 0x04036010.
    EXPECT_EQ(nodes[0].ID, 0x04036001u);
    EXPECT_EQ(nodes[0].Flags, 0u);
    EXPECT_EQ(nodes[0].ftHandle, nullptr);
    EXPECT_STREQ(nodes[1].Description, "Dual RS232-HS");
    EXPECT_EQ(nodes[1].Type, FT_DEVICE_2232H);
    EXPECT_EQ(nodes[1].ID, 0x04036010u);

    ASSERT_EQ(init_usb(), 1);
    const auto open = deviceList();
    // Once init_usb has opened the instrument, its node is flagged opened and carries the global
    // ftHandle, while the other device stays closed.
    EXPECT_EQ(open[0].Flags, DWORD{FT_FLAGS_OPENED});
    EXPECT_EQ(open[0].ftHandle, ftHandle);
    EXPECT_EQ(open[1].Flags, 0u);

    // A device that arrives while the instrument is open shows its own strings,
    // not those of the open device.
    usbemu::attach(otherDevice("FT232R USB UART"));
    const auto more = deviceList();
    ASSERT_EQ(more.size(), 3u);
    EXPECT_STREQ(more[2].Description, "FT232R USB UART");
    EXPECT_STREQ(more[2].SerialNumber, "OTHER");
}

TEST_F(UsbPath, OnlyTheInstrumentsDescriptionCounts) {
    struct Case {
        const char *description;
        int found;
    };
    // The match is on the whole description without regard to case: "orva_ztx880q" is found,
    // "ORVA_ZTX880Q2" is not.
    constexpr std::array cases{Case{"ORVA_ZTX880Q", 1}, Case{"orva_ztx880q", 1},
                               Case{"ORVA_ZTX880Q2", 0}, Case{"FT232R USB UART", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        // Each case begins with an empty emulator and a closed connection so an earlier match
        // cannot carry over.
        usbemu::reset();
        lowlevel::close();
        usbemu::attach(otherDevice(c.description));
        EXPECT_EQ(usb_aliveQ(), c.found);
        EXPECT_EQ(init_usb(), c.found);
        // A found device leaves exactly its one handle open; a device that was only probed leaves
        // none.
        EXPECT_EQ(usbemu::openHandles(), c.found); // nothing else was opened and left open
    }
}

TEST_F(UsbPath, MoreThanTenDevicesNeverOverrunTheCallersList) {
    for (int i = 0; i < 11; ++i)
        usbemu::attach(otherDevice("FT232R USB UART"));
    usbemu::attachInstrument();
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // Eleven other devices plus the instrument give 12.
    EXPECT_EQ(n, 12u);

    std::array<FT_DEVICE_LIST_INFO_NODE, 12> nodes{};
    // Sentinels past the stated capacity show the call writes only the 10 nodes the caller has
    // room for and returns how many it wrote.
    nodes[10].Flags = nodes[11].Flags = 0xDEADBEEF;
    DWORD capacity = 10;
    ASSERT_EQ(FT_GetDeviceInfoList(nodes.data(), &capacity), FT_OK);
    EXPECT_EQ(capacity, 10u);
    EXPECT_EQ(nodes[10].Flags, 0xDEADBEEFu);
    EXPECT_EQ(nodes[11].Flags, 0xDEADBEEFu);

    DWORD none = 0;
    // A null list with zero capacity still succeeds and reports zero.
    EXPECT_EQ(FT_GetDeviceInfoList(nullptr, &none), FT_OK);
    EXPECT_EQ(none, 0u);
}

TEST_F(UsbPath, IdlePollsMakeNoTransferOnceStringsAreKnown) {
    usbemu::attachInstrument();
    usbemu::attach(otherDevice("FT232R USB UART"));
    ASSERT_EQ(init_usb(), 1);

    usbemu::clearCounters();
    // Twenty polls of a known device must cost no transfer and create no libusb context.
    for (int tick = 0; tick < 20; ++tick)
        ASSERT_EQ(usb_aliveQ(), 1);
    EXPECT_EQ(usbemu::counters().total(), 0);
    EXPECT_EQ(usbemu::counters().inits, 0) << "a libusb context per poll";

    // A new device costs its strings once: the language table, then its description
    // and serial number.
    usbemu::attach(otherDevice("FT232R USB UART"));
    usb_aliveQ();
    // Three control transfers: the language table, the description and the serial number; the next
    // poll reads them from the cache.
    EXPECT_EQ(usbemu::counters().control, 3);
    usbemu::clearCounters();
    usb_aliveQ();
    EXPECT_EQ(usbemu::counters().total(), 0);
    EXPECT_EQ(usbemu::counters().unsupported, 0);
}

TEST_F(UsbPath, DeviceNotYetReadableIsTriedAgainOnTheNextPoll) {
    // Just plugged in, before udev has granted access.
    const int id = usbemu::attachInstrument();
    usbemu::denyOpen(id, true);
    // A refused open reports 0 but is not remembered as a failure, so the next poll after access
    // is granted finds the device.
    EXPECT_EQ(usb_aliveQ(), 0);
    usbemu::denyOpen(id, false);
    EXPECT_EQ(usb_aliveQ(), 1);
}

// A bridge that stopped answering before its strings were ever read: each poll
// tries again, and each try waits our short timeout, not libusb's second.
TEST_F(UsbPath, DeviceWedgedBeforeItsStringsAreReadCostsAShortPoll) {
    const int id = usbemu::attachInstrument();
    usbemu::wedge(id, true);
    for (int poll = 0; poll < 3; ++poll) {
        const std::uint64_t t0 = sim::now();
        EXPECT_EQ(usb_aliveQ(), 0);
        // Each poll must give up within 150 ms of simulated time, even with the device never
        // answering.
        EXPECT_LE(sim::now() - t0, 150'000'000u) << "poll " << poll;
    }
    usbemu::wedge(id, false);
    EXPECT_EQ(usb_aliveQ(), 1);
}

// The strings come from the device's own descriptors, in UTF-16LE: a serial
// number and a description are read whole, as the device gives them.
TEST_F(UsbPath, StringsAreReadFromTheDescriptors) {
    usbemu::attachInstrument("ZTX880Q-0042");
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 1u);
    FT_DEVICE_LIST_INFO_NODE node[1]{};
    ASSERT_EQ(FT_GetDeviceInfoList(node, &n), FT_OK);
    EXPECT_STREQ(node[0].SerialNumber, "ZTX880Q-0042");
    EXPECT_STREQ(node[0].Description, "ORVA_ZTX880Q");
}

TEST_F(UsbPath, ConnectSequenceMatchesTheSimulator) {
    // The reference program prints one "key value" line per result; the text up to the first space
    // is the key, and a line without a space maps its key to an empty value.
    FILE *ref = popen(ZTX_REFERENCE_PROGRAM, "r");
    ASSERT_NE(ref, nullptr);
    std::map<std::string, std::string> expected;
    // The bus trace is one long line, so the buffer must hold it whole; fgets would split a longer
    // line and its tail would be read as another key.
    char line[65536];
    while (std::fgets(line, sizeof line, ref)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const auto space = s.find(' ');
        expected[s.substr(0, space)] = space == std::string::npos ? "" : s.substr(space + 1);
    }
    // pclose returns the reference program's exit status, which must be zero.
    ASSERT_EQ(pclose(ref), 0);
    ASSERT_EQ(expected["connected"], "1");

    const int id = usbemu::attachInstrument();
    ASSERT_EQ(runConnectSequence(), 1);
    // Simulated time passes so EEPROM writes finish before the board view is compared.
    sim::advance(kSettleNs);
    const std::string bus = busTraffic(usbemu::bridge(id).bus()->decoder().events());
    // A long trace guards against both sides matching because both are empty.
    EXPECT_GT(bus.size(), 100u);
    EXPECT_EQ(bus, expected["bus"]);
    EXPECT_EQ(usbemu::board(id).view(sim::now()).describe(), expected["view"]);

    const usbemu::ChipState &chip = usbemu::chip(id);
    EXPECT_EQ(chip.timeouts, 0);
    // The driver drains before the chip holds more than 124 samples, as
    // EachCallIsOneTransferPlusTheDrainReads shows.
    EXPECT_LE(chip.toHostPeak, 124u);
    EXPECT_EQ(usbemu::counters().unsupported, 0);

    // After close no samples, handles, device references or config descriptors may remain.
    lowlevel::close();
    EXPECT_EQ(usbemu::chip(id).toHost, 0u) << "samples left in the chip at close";
    EXPECT_EQ(usbemu::openHandles(), 0);
    EXPECT_EQ(usbemu::deviceRefs(), 0);
    EXPECT_EQ(usbemu::configDescriptors(), 0);
}

TEST_F(UsbPath, EachCallIsOneTransferPlusTheDrainReads) {
    const int id = usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE h = ftHandle;
    // Counters are cleared before the call, so what it returns is the cost of that one call.
    auto delta = [](auto &&call) {
        usbemu::clearCounters();
        EXPECT_EQ(call(), FT_OK);
        return usbemu::counters();
    };
    UCHAR pins = 0;
    // (Each call changes what the chip holds: one that changes nothing costs no
    // transfer at all, see SkipsWhatChangesNothingOnThePins.)
    EXPECT_EQ(delta([&] { return FT_SetBitMode(h, 0x3F, 1); }).control, 1);
    // Reading the pins is a single transfer.
    EXPECT_EQ(delta([&] { return FT_GetBitMode(h, &pins); }).total(), 1);
    EXPECT_EQ(delta([&] { return writeByte(h, 0x01); }).bulkOut, 1);

    // Entering synchronous mode also empties the chip's to-host buffer.
    const auto enter = delta([&] { return FT_SetBitMode(h, 0x03, 4); });
    EXPECT_EQ(enter.control, 2);
    EXPECT_EQ(enter.total(), 2);

    usbemu::clearCounters();
    // In synchronous mode each write leaves one sample in the chip; 124 writes cost 124 bulk-out
    // transfers and no read.
    for (int i = 0; i < 124; ++i)
        ASSERT_EQ(writeByte(h, std::uint8_t(i & 3)), FT_OK);
    EXPECT_EQ(usbemu::counters().bulkOut, 124);
    EXPECT_EQ(usbemu::counters().bulkIn, 0);
    // The 125th write first drains the 124 owed samples in one bulk-in, then writes, leaving its
    // own sample behind.
    const auto next = delta([&] { return writeByte(h, 0x00); });
    EXPECT_EQ(next.bulkIn, 1);
    EXPECT_EQ(next.bulkOut, 1);
    EXPECT_EQ(usbemu::chip(id).toHost, 1u);

    // A direction change inside synchronous mode reads nothing back.
    EXPECT_EQ(delta([&] { return FT_SetBitMode(h, 0x01, 4); }).total(), 1);
    // Leaving it collects what is owed.
    const auto leave = delta([&] { return FT_SetBitMode(h, 0x7F, 1); });
    EXPECT_EQ(leave.bulkIn, 1);
    EXPECT_EQ(leave.control, 1);
    EXPECT_EQ(usbemu::chip(id).toHost, 0u);
}

TEST_F(UsbPath, SynchronousWritesNeverStallAndKeepTheirOrder) {
    const int id = usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE h = ftHandle;
    ASSERT_EQ(FT_SetBitMode(h, 0x7F, 4), FT_OK);
    // Bytes clocked out before this test's writes, e.g. during init_usb, are excluded from the
    // comparison.
    const std::size_t before = usbemu::chip(id).clockedOut.size();

    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 1000; ++i) {
        // i * 7 wraps modulo 256, e.g. i = 40 gives 280, stored as 0x18.
        sent.push_back(std::uint8_t(i * 7));
        ASSERT_EQ(writeByte(h, sent.back()), FT_OK) << i;
    }
    std::vector<std::uint8_t> block(1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i ^ 0x5A);
    DWORD written = 0;
    ASSERT_EQ(FT_Write(h, block.data(), DWORD(block.size()), &written), FT_OK);
    EXPECT_EQ(written, 1024u);
    sent.insert(sent.end(), block.begin(), block.end());

    const usbemu::ChipState &chip = usbemu::chip(id);
    EXPECT_EQ(chip.timeouts, 0);
    EXPECT_LE(chip.toHostPeak, 124u);
    EXPECT_EQ(chip.parked, 0u);
    const std::vector<std::uint8_t> out(chip.clockedOut.begin() + std::ptrdiff_t(before),
                                        chip.clockedOut.end());
    // Equality means no byte was lost, repeated or reordered across the 2024 sent.
    EXPECT_EQ(out, sent);
}

TEST(EmulatedChip, StallsWhenNobodyReadsTheSamples) {
    // The hazard the driver's drain exists for, shown on plain libftdi: with no
    // reads, the 385th single-byte write finds both chip buffers full.
    usbemu::reset();
    usbemu::attachInstrument();
    ftdi_context *f = ftdi_new();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftdi_usb_open(f, 0x0403, 0x6001), 0);
    ASSERT_EQ(ftdi_set_bitmode(f, 0x03, BITMODE_SYNCBB), 0);
    int failedAt = 0;
    // The loop stops at the first failing write; failedAt stays 0 if all 400 succeed.
    for (int i = 1; i <= 400 && failedAt == 0; ++i) {
        unsigned char b = 0x03;
        if (ftdi_write_data(f, &b, 1) < 0) failedAt = i;
    }
    // The first failure comes one write after both chip buffers are full.
    EXPECT_EQ(failedAt, int(usbemu::kToHostBuffer + usbemu::kFromHostBuffer) + 1);
    // There is no fixture here, so the context is closed and freed by hand.
    ftdi_usb_close(f);
    ftdi_free(f);
}

// In serial mode TXD, RTS# and DTR# are outputs resting high and the other
// pins inputs on their pull-ups; the modem-control request asserts RTS# and
// DTR# (low), the reset request deasserts both. A bit-bang mode owns the pins.
TEST(EmulatedChip, SerialModePinsFollowTheModemLines) {
    usbemu::reset();
    usbemu::attachInstrument();
    ftdi_context *f = ftdi_new();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftdi_usb_open(f, 0x0403, 0x6001), 0);
    struct Step {
        const char *what;
        std::function<int()> request;
        unsigned char pins;
    };
    // Steps run in order and each inherits the pin state of the one before: DTR clears 0x10 (0xFF
    // to 0xEF), RTS clears 0x04 (0xEF to 0xEB), and the reset request restores 0xFF.
    const Step steps[] = {
        {"at rest", [] { return 0; }, 0xFF},
        {"DTR asserted", [f] { return ftdi_setdtr(f, 1); }, 0xEF},
        {"RTS asserted too", [f] { return ftdi_setrts(f, 1); }, 0xEB},
        {"DTR deasserted", [f] { return ftdi_setdtr(f, 0); }, 0xFB},
        {"reset request", [f] { return ftdi_usb_reset(f); }, 0xFF},
        {"DTR asserted again", [f] { return ftdi_setdtr(f, 1); }, 0xEF},
        {"bit-bang, every pin an input", [f] { return ftdi_set_bitmode(f, 0x00, BITMODE_BITBANG); },
         0xFF},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.request(), 0);
        unsigned char pins = 0;
        ASSERT_EQ(ftdi_read_pins(f, &pins), 0);
        EXPECT_EQ(pins, step.pins);
    }
    ftdi_usb_close(f);
    ftdi_free(f);
}

// Asynchronous bit-bang samples the pins on its own into the to-host buffer
// until it is full; the samples it would take then are lost, and sampling goes
// on once the host has read.
TEST(EmulatedChip, AsynchronousModeFillsTheBufferAndStops) {
    usbemu::reset();
    const int id = usbemu::attachInstrument();
    ftdi_context *f = ftdi_new();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftdi_usb_open(f, 0x0403, 0x6001), 0);
    // With mask 0xFC, pins 0 and 1 stay inputs and read high, so latch 0xA8 samples as 0xAB and
    // latch 0 as 0x03.
    ASSERT_EQ(ftdi_set_bitmode(f, 0xFC, BITMODE_BITBANG), 0); // the bus lines stay inputs
    unsigned char latch = 0xA8;
    ASSERT_EQ(ftdi_write_data(f, &latch, 1), 1);
    sim::advance(1'000'000'000); // time for many times more samples than fit
    // After one simulated second the to-host buffer holds exactly its capacity, not the many
    // samples taken since.
    EXPECT_EQ(usbemu::bridge(id).toHostCount(sim::now()), usbemu::kToHostBuffer);

    latch = 0x54; // taken at once: only synchronous mode waits for room
    ASSERT_EQ(ftdi_write_data(f, &latch, 1), 1);
    sim::advance(1'000'000'000);
    std::vector<unsigned char> got(usbemu::kToHostBuffer);
    ASSERT_EQ(ftdi_read_data(f, got.data(), int(got.size())), int(got.size()));
    // The levels before the buffer filled (latch 0, then 0xA8), none of the later ones.
    const auto early = [](unsigned char s) { return s == 0x03 || s == 0xAB; };
    // Every sample dates from before the buffer filled, so none shows 0x54 (which would read
    // 0x57).
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), early));
    EXPECT_EQ(got.back(), 0xAB);

    sim::advance(1'000'000'000);
    ASSERT_EQ(ftdi_read_data(f, got.data(), int(got.size())), int(got.size()));
    // Once read, the buffer fills again, and every new sample carries the latest latch: 0x54 with
    // the inputs high gives 0x57.
    EXPECT_EQ(std::count(got.begin(), got.end(), 0x57), int(got.size()));
    ftdi_usb_close(f);
    ftdi_free(f);
}

// Attached, the bridge rests in serial mode with TXD (SCL) driven high and RXD
// (SDA) an input, as the idle bus is: opening it, closing it and opening it
// again make no edge a chip could take for a start or a stop, and no clash.
TEST_F(UsbPath, OpeningAndClosingMakeNoFalseConditionOnTheBus) {
    const int id = usbemu::attachInstrument();
    sim::GenericSlave slave{0x90};
    sim::I2cBus &bus = *usbemu::bridge(id).bus();
    bus.addSlave(&slave);
    // At rest, before any open, every pin reads high.
    EXPECT_EQ(usbemu::bridge(id).pins(), 0xFF);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(init_usb(), 1);
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, 0x90);
        tx_i2c_byte(ftHandle, 0x42);
        issue_i2c_stop(ftHandle);
        lowlevel::close();
    }
    // Exactly two complete transactions means opening and closing added no start or stop of their
    // own.
    EXPECT_EQ(busTraffic(bus.decoder().events()), "S 90+ 42+ P S 90+ 42+ P");
    EXPECT_EQ(slave.starts(), 2);
    EXPECT_EQ(slave.stops(), 2);
    EXPECT_EQ(slave.received(), (std::vector<std::uint8_t>{0x42, 0x42}));
    EXPECT_EQ(bus.contentions(), 0);
    // The slave lives in this function, so it is detached before the bus could reach it
    // afterwards.
    bus.removeSlave(&slave);
}

TEST_F(UsbPath, BaudRateIsThePlainDivisorInEveryMode) {
    const int id = usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    // The same divisor must be sent in serial, asynchronous and synchronous bit-bang mode.
    for (UCHAR mode : {UCHAR{0}, UCHAR{1}, UCHAR{4}}) {
        SCOPED_TRACE(int(mode));
        ASSERT_EQ(FT_SetBitMode(ftHandle, 0x7F, mode), FT_OK);
        EXPECT_EQ(FT_SetBaudRate(ftHandle, 921600), FT_OK);
        EXPECT_EQ(usbemu::chip(id).baudValue, 0x8003);
        EXPECT_EQ(usbemu::chip(id).baudIndex, 0);
    }
    // A zero rate is rejected.
    EXPECT_EQ(FT_SetBaudRate(ftHandle, 0), FT_INVALID_BAUD_RATE);
}

TEST_F(UsbPath, BadHandlesAreRefusedNotFollowed) {
    usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE closed = ftHandle;
    ASSERT_EQ(FT_Close(closed), FT_OK);
    // The global no longer names the closed handle.
    ftHandle = kNoDevice;

    // Null, kNoDevice, an arbitrary value and a closed handle must each be refused without being
    // dereferenced.
    const FT_HANDLE bad[] = {nullptr, kNoDevice, reinterpret_cast<FT_HANDLE>(0x1234), closed};
    for (FT_HANDLE h : bad) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(h));
        UCHAR pins = 0;
        std::uint8_t byte = 0;
        DWORD written = 7;
        EXPECT_EQ(FT_SetBaudRate(h, 921600), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_SetBitMode(h, 0x7F, 1), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_GetBitMode(h, &pins), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_Write(h, &byte, 1, &written), FT_INVALID_HANDLE);
        // A refused write still sets the byte count, from 7 to 0.
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(FT_CyclePort(h), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
    }
    EXPECT_EQ(usbemu::openHandles(), 0);
}

TEST_F(UsbPath, UnplugFailsTheHandleAndReplugOpensAfresh) {
    const int id = usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE old = ftHandle;
    const std::uint8_t oldAddress = usbemu::address(id);

    usbemu::unplug(id);
    UCHAR pins = 0;
    EXPECT_NE(writeByte(old, 0x01), FT_OK);
    EXPECT_NE(FT_GetBitMode(old, &pins), FT_OK);
    // The failed poll also releases the gone device, which is why closing the old handle
    // afterwards is refused.
    EXPECT_EQ(usb_aliveQ(), 0);
    EXPECT_EQ(usbemu::openHandles(), 0) << "the gone device is still held";
    EXPECT_EQ(FT_Close(old), FT_INVALID_HANDLE);

    usbemu::plug(id);
    // Replugging gives the device a new bus address, and init_usb a new handle.
    EXPECT_NE(usbemu::address(id), oldAddress);
    ASSERT_EQ(usb_aliveQ(), 1);
    ASSERT_EQ(init_usb(), 1);
    EXPECT_NE(ftHandle, old);
    // Clearing the decoder leaves only the traffic after the replug to compare.
    usbemu::bridge(id).bus()->decoder().clearEvents();
    DS4520_IO_ee_wr_off(3);
    EXPECT_EQ(busTraffic(usbemu::bridge(id).bus()->decoder().events()), "S A6+ F4+ FF+ P");
    EXPECT_EQ(usbemu::openHandles(), 1);
}

TEST_F(UsbPath, OpeningAgainTakesTheDeviceOver) {
    usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE first = ftHandle;
    FT_HANDLE second = nullptr;
    ASSERT_EQ(FT_Open(0, &second), FT_OK);
    // A second open of the same device invalidates the first handle, leaving one handle open.
    EXPECT_NE(second, first);
    EXPECT_EQ(FT_SetBitMode(first, 0x7F, 1), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetBitMode(second, 0x7F, 1), FT_OK);
    EXPECT_EQ(usbemu::openHandles(), 1);
    // The global takes the live handle so TearDown closes it.
    ftHandle = second;
}

TEST_F(UsbPath, OpenFailuresLeaveNothingOpen) {
    const int id = usbemu::attachInstrument();
    // deviceList fills the list that FT_Open indexes.
    deviceList();
    FT_HANDLE h = nullptr;
    // Indexes 1 and -1 fall outside a list of one device.
    EXPECT_EQ(FT_Open(1, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
    usbemu::claimElsewhere(id, true);
    // A device claimed elsewhere is found but cannot be opened.
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(usbemu::openHandles(), 0);
    usbemu::claimElsewhere(id, false);
    usbemu::unplug(id);
    // The unplug came after the list was taken, and the device is reported as not found.
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND); // gone since the list was taken
    EXPECT_EQ(usbemu::openHandles(), 0);
}

TEST_F(UsbPath, CyclePortResetsTheBridgeAndEndsTheHandle) {
    const int id = usbemu::attachInstrument();
    ASSERT_EQ(init_usb(), 1);
    const FT_HANDLE h = ftHandle;
    // Cycling the port resets the bridge to FT_BITMODE_RESET and ends the handle, and a fresh
    // init_usb can open the device again.
    EXPECT_EQ(FT_CyclePort(h), FT_OK);
    EXPECT_EQ(usbemu::counters().portResets, 1);
    EXPECT_EQ(usbemu::bridge(id).bitMode(), FT_BITMODE_RESET);
    EXPECT_EQ(writeByte(h, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(usbemu::openHandles(), 0);
    EXPECT_EQ(init_usb(), 1);
}

} // namespace
