/*
 * Drives the simulated board's chips through a BitMaster on their real bus addresses and checks
 * the decoded InstrumentView. The fixture hands every board slave to the master. setPin turns one
 * expander line into a read-modify-write of its present levels. bandWrites and kExternal are
 * tables of such writes that select a clock source. The tests cover band decoding, the divide port
 * and pattern pin, reset pulse timing, the output switches, DAC volts and wipers, the power-up
 * restore from EEPROM, and an absent or clock-stretching chip.
 */
#include "bit_master.h"
#include "sim/board.h"
#include "sim/ds4520_model.h"
#include "sim/mcp4561_model.h"
#include "sim/mcp4728_model.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using models_test::BitMaster;
using sim::Board;
using sim::InstrumentView;

namespace {

constexpr std::uint64_t kMs = 1'000'000;
// Actions for PinWrite; kLow and kHigh are 0 and 1, so the 0/1 entries in bandWrites' common
// columns are actions as well.
constexpr int kLow = 0, kHigh = 1, kRelease = 3;

struct PinWrite {
    int device, pin, action;
};

// Masks to the low byte, so computed values such as ~m always print as exactly two hex digits.
std::string hex(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}

struct BoardTest : ::testing::Test {
    Board board;
    BitMaster bus{};
    void SetUp() override {
        for (auto *s : board.slaves())
            bus.add(s);
    }
    std::string addr(int device, bool read = false) {
        // The device number sits in bits 1-3 above A0h: device 3 gives A6h, and its read address
        // is A7h.
        return hex(0xA0 | device << 1 | (read ? 1 : 0));
    }
    // A pin set the way a read-modify-write from the present levels does it,
    // with shadowing off so no EEPROM cycle gets in the way.
    void setPin(const PinWrite &w) {
        // Pin 8 is bit 0 of the second register of each pair (F1h, F3h, F9h); pins 0-7 are the bit
        // of that number in the first.
        const int k = w.pin == 8 ? 1 : 0;
        const unsigned m = w.pin == 8 ? 1 : 1u << w.pin;
        bus.run("S " + addr(w.device) + " F4 FF P");
        bus.run("S " + addr(w.device) + " " + hex(0xF8 + k) + " S " + addr(w.device, true) +
                " rd P");
        // s holds the present pin levels from the status register, so every other pin is written
        // back at the level it shows.
        const unsigned s = bus.lastReads().at(0);
        // u goes to the pull-up register F0h+k and c to the control register F2h+k. kHigh sets
        // both bits (pull-up on, released), kLow clears both (driven low), and kRelease clears the
        // pull-up but sets the control bit. Example: pin 2, kHigh, status 13h gives m=04h,
        // u=c=17h.
        const unsigned u = w.action == kHigh ? (s | m) : (s & ~m);
        const unsigned c = w.action == kLow ? (s & ~m) : (s | m);
        bus.run("S " + addr(w.device) + " " + hex(0xF0 + k) + " " + hex(u) + " P");
        bus.run("S " + addr(w.device) + " " + hex(0xF2 + k) + " " + hex(c) + " P");
    }
    void setPins(const std::vector<PinWrite> &writes) {
        for (const auto &w : writes)
            setPin(w);
    }
    // The board is viewed at the master's clock, since pulse widths are measured in bus
    // nanoseconds.
    InstrumentView view() { return board.view(bus.now()); }
};

// The pin writes of each band, as the clock selection makes them.
std::vector<PinWrite> bandWrites(int band) {
    struct Row {
        std::array<int, 6> common; // dev 3 pins 0-3, dev 0 pin 6, dev 0 pin 5
        PinWrite seventh, eighth;
    };
    static const std::array<Row, 10> rows{{
        {{1, 1, 0, 0, 0, 0}, {0, 2, kHigh}, {0, 0, kRelease}},
        {{1, 1, 0, 0, 0, 0}, {0, 2, kLow}, {0, 0, kRelease}},
        {{1, 0, 1, 1, 1, 0}, {0, 3, kLow}, {0, 4, kLow}},
        {{1, 0, 1, 1, 1, 0}, {0, 3, kLow}, {0, 4, kHigh}},
        {{1, 0, 1, 1, 1, 0}, {0, 3, kHigh}, {0, 4, kLow}},
        {{1, 1, 0, 0, 0, 0}, {0, 2, kHigh}, {0, 0, kLow}},
        {{1, 1, 0, 0, 0, 0}, {0, 2, kLow}, {0, 0, kLow}},
        {{1, 0, 1, 1, 0, 1}, {0, 3, kLow}, {0, 4, kLow}},
        {{1, 0, 1, 1, 0, 1}, {0, 3, kLow}, {0, 4, kHigh}},
        {{1, 0, 1, 1, 0, 1}, {0, 3, kHigh}, {0, 4, kLow}},
    }};
    // at() throws std::out_of_range for a band outside 1-10.
    const Row &r = rows.at(band - 1);
    // The writes go in a fixed order: device 3 pins 0-3, device 0 pins 6 and 5, then the band's
    // two device-0 writes.
    return {{3, 0, r.common[0]}, {3, 1, r.common[1]}, {3, 2, r.common[2]}, {3, 3, r.common[3]},
            {0, 6, r.common[4]}, {0, 5, r.common[5]}, r.seventh,           r.eighth};
}

const std::vector<PinWrite> kExternal{{3, 0, kLow}, {3, 1, kLow},  {3, 2, kLow},
                                      {3, 3, kLow}, {0, 6, kHigh}, {0, 5, kHigh}};

TEST_F(BoardTest, FactoryBoardShowsNoKnownClock) {
    const InstrumentView v = view();
    EXPECT_EQ(v.source, InstrumentView::Source::Unknown);
    EXPECT_EQ(v.expanderPins[0], 0x1FF); // every line released to the board's high level
    EXPECT_EQ(v.divideRatio, 510);
    EXPECT_EQ(v.prbsPattern, 7);
    EXPECT_EQ(v.wiper[0], 0x80);
    EXPECT_EQ(v.resetPulses, 0);
}

TEST_F(BoardTest, EveryBandIsRecognisedWhateverThePreviousBandLeft) {
    // Up and down again, so each band starts from the leftovers of others.
    const int order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 10, 6, 3, 7};
    for (int band : order) {
        SCOPED_TRACE(band);
        setPins(bandWrites(band));
        const InstrumentView v = view();
        EXPECT_EQ(v.source, InstrumentView::Source::Vco);
        EXPECT_EQ(v.band, band);
    }
    setPins(kExternal);
    EXPECT_EQ(view().source, InstrumentView::Source::External);
    EXPECT_EQ(view().band, 0);
}

TEST_F(BoardTest, BandSurvivesAPullupTurnedOnOverItsReleasedLine) {
    setPins(bandWrites(1));
    // A later write elsewhere on the chip turns pin 0's pull-up on from its high level:
    // the line stays high and the band stays 1.
    setPin({0, 7, kHigh});
    EXPECT_EQ(view().band, 1);
    EXPECT_EQ(board.ds4520(0).reg(0xF0) & 1, 1);
}

TEST_F(BoardTest, MixedSelectLinesAreUnknown) {
    setPins(bandWrites(3));
    setPin({0, 5, kHigh}); // pins 6 and 5 both high with dev 3 at 1 0 1 1
    EXPECT_EQ(view().source, InstrumentView::Source::Unknown);
    setPins(bandWrites(4));
    setPins({{0, 3, kHigh}, {0, 4, kHigh}}); // no band has both high
    EXPECT_EQ(view().source, InstrumentView::Source::Unknown);
}

TEST_F(BoardTest, DividePortAndPattern) {
    const std::pair<unsigned, int> ports[] = {
        {0x00, 512}, {0x01, 2}, {0x7E, 252}, {0x7F, 254}, {0xFF, 510}};
    // Shadowing off on device 1 (A2h) keeps the port writes in the registers only.
    bus.run("S A2 F4 FF P");
    for (auto [port, ratio] : ports) {
        SCOPED_TRACE(port);
        // The same value goes to pull-up and control: set bits are pulled up and released, and
        // cleared bits are driven low, so the port shows the value itself.
        bus.run("S A2 F0 " + hex(port) + " P S A2 F2 " + hex(port) + " P");
        EXPECT_EQ(view().divideRatio, ratio);
    }
    // Device 1's pin 8 picks the pattern: low gives 15, high gives 7.
    setPin({1, 8, kLow});
    EXPECT_EQ(view().prbsPattern, 15);
    setPin({1, 8, kHigh});
    EXPECT_EQ(view().prbsPattern, 7);
}

TEST_F(BoardTest, ResetPulsesAreCountedWithTheirWidth) {
    // Pin 7 of device 0 is the reset line: control 7Fh drives it low and FFh releases it; fall and
    // rise are taken just before those transactions.
    bus.run("S A0 F4 FF P");
    const std::uint64_t fall = bus.now();
    bus.run("S A0 F2 7F P");
    EXPECT_EQ(view().resetPulses, 0); // not complete yet
    bus.wait(40 * kMs);
    const std::uint64_t rise = bus.now();
    bus.run("S A0 F2 FF P");
    InstrumentView v = view();
    EXPECT_EQ(v.resetPulses, 1);
    EXPECT_EQ(board.lastResetWidthNs(), rise - fall); // same bus time into each transaction
    EXPECT_NEAR(v.lastResetWidth, (rise - fall) / 1e9, 1e-12);

    bus.run("S A0 F2 7F P");
    bus.wait(1 * kMs);
    bus.run("S A0 F2 FF P");
    EXPECT_EQ(view().resetPulses, 2);
    // The 1 ms pulse replaces the stored width, so the earlier 40 ms one no longer shows.
    EXPECT_LT(board.lastResetWidthNs(), 2 * kMs);
    // Writes that leave pin 7 alone are no pulses.
    bus.run("S A0 F2 FE P S A0 F2 FF P");
    EXPECT_EQ(view().resetPulses, 2);
}

TEST_F(BoardTest, OutputsDacsAndWipers) {
    struct Case {
        int pin;
        // A pointer to member lets one loop check each output's flag.
        bool InstrumentView::*output;
    };
    const Case cases[] = {{6, &InstrumentView::output2633},
                          {5, &InstrumentView::output2611},
                          {4, &InstrumentView::output2622}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pin);
        // Device 3 pins 6, 5 and 4 drive the three outputs; driving a pin low turns its output
        // off.
        setPin({3, c.pin, kLow});
        EXPECT_FALSE(view().*c.output);
        setPin({3, c.pin, kHigh});
        EXPECT_TRUE(view().*c.output);
    }
    bus.run("S C2 44 17 FF P"); // chip 1 channel C
    bus.run("S 5E 00 9F P");    // pot 1
    const InstrumentView v = view();
    // 17h FFh carries code 7FFh = 2047 on the VDD reference.
    EXPECT_DOUBLE_EQ(v.dacVolts[1][2], 3.3 * 2047 / 4096);
    EXPECT_DOUBLE_EQ(v.dacVolts[0][2], 0.0);
    EXPECT_EQ(v.wiper[1], 0x9F);
    EXPECT_EQ(v.wiper[0], 0x80);
    // describe prints the wipers in decimal: 80h and 9Fh are 128 and 159.
    EXPECT_NE(v.describe().find("wipers 128 159"), std::string::npos) << v.describe();
}

TEST_F(BoardTest, PowerUpRestoresEveryChipFromItsEeprom) {
    // Shadowing is on after power-up, so these writes also program EEPROM. Each is followed by 20
    // ms so the write cycle ends before the next transaction.
    bus.run("S A2 F0 7E P"); // shadowing on: programs EEPROM
    bus.wait(20 * kMs);
    bus.run("S A2 F2 7E P");
    bus.wait(20 * kMs);
    // Then volatile-only changes: port 01h (ratio 2), DAC 0 channel A at full scale, and pot 0
    // wiper 10h.
    bus.run("S A2 F4 FF P S A2 F2 01 P"); // volatile only
    bus.run("S C0 40 1F FF P");
    bus.run("S 5C 00 10 P");
    EXPECT_EQ(view().divideRatio, 2);
    board.powerUp();
    const InstrumentView v = view();
    // powerUp restores the EEPROM port 7Eh (ratio 252), the DAC's zero, wiper 80h, and
    // configuration F4h back to 00h.
    EXPECT_EQ(v.divideRatio, 252);
    EXPECT_DOUBLE_EQ(v.dacVolts[0][0], 0.0);
    EXPECT_EQ(v.wiper[0], 0x80);
    EXPECT_EQ(board.ds4520(1).reg(0xF4), 0x00);
}

TEST_F(BoardTest, AnAbsentChipLeavesTheOthersWorking) {
    board.ds4520(1).setAbsent(true);
    board.mcp4728(0).setClockStretch(2);
    // Device 1 is absent, so nothing is acknowledged, and the read sees the released SDA high as
    // FFh.
    EXPECT_EQ(bus.run("S A2 F8 S A3 rd P"), "S A2- F8- S A3- FF- P");
    // A6h is device 3, which still answers beside the absent one.
    EXPECT_EQ(bus.run("S A6 F8 S A7 rd P"), "S A6+ F8+ S A7+ FF- P");
    // DAC 0 holds the clock low for a while; the master waits it out and every byte is still
    // acknowledged.
    EXPECT_EQ(bus.run("S C0 40 10 01 P"), "S C0+ 40+ 10+ 01+ P");
    EXPECT_EQ(board.mcp4728(0).code(0), 1);
    EXPECT_THROW(board.ds4520(2), std::out_of_range);
}

} // namespace
