// MCP4728 driver: the write frames, the EEPROM pause, what the DAC model does
// with them, and the diagnostic read-back.
#include "chip_fixture.h"

#include "chips/mcp4728.h"
#include "sim/mcp4728_model.h"

namespace {

// dac(index) gives the board's model of that DAC chip, so tests can check outputs, EEPROM contents
// and write cycles after a driver call.
class Mcp4728Test : public ChipTest {
  protected:
    static sim::Mcp4728Model &dac(int index) { return board().mcp4728(index); }
};

// One mcp4728_dac_write call, with the bus text and pauses it must make. Mode 1 gives command 40h
// | channel << 1 with no pause. Modes 0 and 7 give 58h | channel << 1 followed by a 0.05 s pause;
// for example, channel 2 in mode 0 is 5Ch.
struct FrameCase {
    unsigned device, channel;
    int code, mode;
    const char *bus;
    std::vector<std::string> pauses;
};

class Mcp4728Frames : public Mcp4728Test, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Mcp4728Frames, SendThisFrame) {
    const FrameCase &c = GetParam();
    mcp4728_dac_write(c.device, c.channel, c.code, c.mode);
    EXPECT_EQ(bus(), c.bus);
    EXPECT_EQ(pauses(), c.pauses);
}

// The code goes out as 1h in the high nibble of the first data byte, followed by twelve bits: 2047
// is 17 FF, 4101 keeps only 5 (10 05), and -1 becomes FFFh. Device 9 lands on C2 and channel 5 on
// 42h, each cut to its low bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mcp4728Frames,
    ::testing::Values(FrameCase{0, 0, 0, 1, "S C0 40 10 00 P", {}},
                      FrameCase{1, 3, 4095, 1, "S C2 46 1F FF P", {}},
                      FrameCase{0, 3, 2047, 1, "S C0 46 17 FF P", {}},
                      FrameCase{0, 2, 2047, 0, "S C0 5C 17 FF P", {"Delay 0.05"}},
                      FrameCase{1, 1, 100, 7, "S C2 5A 10 64 P", {"Delay 0.05"}},
                      // Out of range: each field keeps its own bits, so the
                      // reference, power-down and gain stay as the driver means them.
                      FrameCase{0, 0, 4096 + 5, 1, "S C0 40 10 05 P", {}},
                      FrameCase{0, 0, -1, 1, "S C0 40 1F FF P", {}},
                      FrameCase{0, 5, 1, 1, "S C0 42 10 01 P", {}},
                      FrameCase{9, 0, 1, 1, "S C2 40 10 01 P", {}}));

// Code 2048 out of 4096 against 3.3 V gives 1.65 V. Mode 1 is the form that leaves the EEPROM code
// and the cycle count at 0.
TEST_F(Mcp4728Test, VolatileWriteMovesTheOutputAndLeavesTheEepromAlone) {
    mcp4728_dac_write(1, 2, 2048, 1);
    EXPECT_EQ(dac(1).output(2).code, 2048);
    EXPECT_FALSE(dac(1).output(2).vref);
    EXPECT_EQ(dac(1).output(2).pd, 0);
    EXPECT_DOUBLE_EQ(dac(1).volts(2), 3.3 * 2048 / 4096);
    EXPECT_EQ(dac(1).eepromCode(2), 0);
    EXPECT_EQ(dac(1).eepromCycles(), 0);
    EXPECT_EQ(dac(0).output(2).code, 0); // the other chip untouched
}

// Mode 0 sets both the output and the EEPROM in one write cycle, and the chip is free again once
// the driver's pause is over.
TEST_F(Mcp4728Test, EepromWriteStoresTheCodeAndWaitsItOut) {
    mcp4728_dac_write(0, 1, 1000, 0);
    EXPECT_EQ(dac(0).output(1).code, 1000);
    EXPECT_EQ(dac(0).eepromCode(1), 1000);
    EXPECT_EQ(dac(0).eepromCycles(), 1);
    EXPECT_FALSE(dac(0).busy(sim::now())); // the 50 ms pause outlasts the write cycle
}

// All four bytes go unacknowledged but are still sent, and output 3 keeps its power-up code of 0.
TEST_F(Mcp4728Test, WriteToASilentChipStillSendsTheWholeFrame) {
    dac(0).setAbsent(true);
    mcp4728_dac_write(0, 3, 2047, 1);
    EXPECT_EQ(busWithAcks(), "S C0- 46- 17- FF- P");
    EXPECT_EQ(dac(0).output(3).code, 0);
}

// Eight numbered records, each printed as an R line then an E line, plus an empty line make 17.
// Record 0 shows the EEPROM write of ABCh in both lines. Record 7 shows the volatile 123h with its
// E line left at 00 00.
TEST_F(Mcp4728Test, DumpReadsBothChipsAndPrintsEveryRecord) {
    mcp4728_dac_write(1, 3, 0x123, 1);
    mcp4728_dac_write(0, 0, 0xABC, 0);
    clearTraces();
    const std::vector<std::string> lines = printedLines(mcp4728_dac_dump);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "DAC R: 0-C0 1A BC");
    EXPECT_EQ(lines[1], "DAC E: 0-C0 1A BC");
    EXPECT_EQ(lines[2], "DAC R: 1-D0 00 00");
    EXPECT_EQ(lines[14], "DAC R: 7-F1 11 23");
    EXPECT_EQ(lines[15], "DAC E: 7-F1 00 00");
    EXPECT_EQ(lines[16], "");

    // 24 bytes per chip, chip 0 first, every byte acknowledged by us but the last.
    std::vector<std::string> shape;
    // Only framing and acknowledgements are compared. A byte straight after a start is the address
    // and keeps its value; every other byte is written as 00 with its ack mark.
    for (const sim::BusEvent &e : sim::world().busEvents()) {
        if (e.kind == sim::BusEvent::Start) shape.push_back("S");
        if (e.kind == sim::BusEvent::Stop) shape.push_back("P");
        if (e.kind != sim::BusEvent::Byte) continue;
        const bool address = shape.back() == "S";
        char text[8];
        std::snprintf(text, sizeof text, "%02X%c", address ? e.byte : 0, e.ack ? '+' : '-');
        shape.push_back(text);
    }
    std::vector<std::string> expected;
    // C1 and C3 are the read addresses of chips 0 and 1: the address byte, then 24 data bytes, all
    // acknowledged by the master except the last.
    for (const char *address : {"C1+", "C3+"}) {
        expected.insert(expected.end(), {"S", address});
        expected.insert(expected.end(), 23, "00+");
        expected.insert(expected.end(), {"00-", "P"});
    }
    EXPECT_EQ(shape, expected);
}

TEST_F(Mcp4728Test, SweepPrintsItsRampAndTouchesNoChip) {
    const std::vector<std::string> lines = printedLines(dac_sweep);
    ASSERT_EQ(lines.size(), 34000u);
    EXPECT_EQ(lines[0], "0.000000 ");
    EXPECT_EQ(lines[33], "3.299999 ");
    EXPECT_EQ(lines[34], "0.000000 ");
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(countCalls("Delay 0.001"), 34000);
}

} // namespace
