#include "bit_master.h"
#include "sim/mcp4728_model.h"

#include <gtest/gtest.h>

using models_test::BitMaster;
using sim::Mcp4728Model;

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr double kVdd = 3.3;

struct Mcp4728Test : ::testing::Test {
    Mcp4728Model chip{1}; // address C2
    BitMaster bus{&chip};
};

TEST_F(Mcp4728Test, MultiWriteSetsInputAndOutputOnly) {
    // Two channels in one transaction: D = 2047 with Gx set, A = 4095.
    EXPECT_EQ(bus.run("S C2 46 17 FF 40 0F FF P"), "S C2+ 46+ 17+ FF+ 40+ 0F+ FF+ P");
    EXPECT_EQ(chip.code(3), 2047);
    EXPECT_TRUE(chip.input(3).gain);
    EXPECT_DOUBLE_EQ(chip.volts(3), kVdd * 2047 / 4096); // VDD reference ignores the gain
    EXPECT_DOUBLE_EQ(chip.volts(0), kVdd * 4095 / 4096);
    EXPECT_EQ(chip.eepromCode(3), 0);
    EXPECT_FALSE(chip.busy(bus.now()));
    EXPECT_EQ(chip.eepromCycles(), 0);
}

TEST_F(Mcp4728Test, UdacHoldsTheOutputUnlessLdacIsLow) {
    bus.run("S C2 43 08 00 P"); // channel B, UDAC 1
    EXPECT_EQ(chip.code(1), 0x800);
    EXPECT_DOUBLE_EQ(chip.volts(1), 0.0);
    chip.setLdacLow(true);
    bus.run("S C2 43 04 00 P");
    EXPECT_DOUBLE_EQ(chip.volts(1), kVdd * 0x400 / 4096);
}

TEST_F(Mcp4728Test, PowerDownReferenceAndGainBits) {
    bus.run("S C2 40 28 00 P"); // A: PD 01, code 0x800
    EXPECT_EQ(chip.input(0).pd, 1);
    EXPECT_DOUBLE_EQ(chip.volts(0), 0.0);
    bus.run("S C2 42 98 00 P"); // B: internal reference, gain x2, code 0x800
    EXPECT_DOUBLE_EQ(chip.volts(1), 2.048);
    bus.run("S C2 C0 P"); // gain select: all x1
    EXPECT_DOUBLE_EQ(chip.volts(1), 1.024);
}

TEST_F(Mcp4728Test, SingleWriteProgramsEepromAndIsBusyMeanwhile) {
    EXPECT_EQ(bus.run("S C2 5C 17 FF P"), "S C2+ 5C+ 17+ FF+ P");
    EXPECT_EQ(chip.code(2), 2047);
    EXPECT_EQ(chip.eepromCode(2), 2047);
    EXPECT_TRUE(chip.busy(bus.now()));
    // RDY/BSY low in the read-back, and a write now is acknowledged but dropped.
    bus.run("S C3 rd P");
    EXPECT_EQ(bus.lastReads()[0] & 0x80, 0);
    bus.run("S C2 40 10 05 P");
    EXPECT_EQ(chip.code(0), 0);
    bus.wait(50 * kMs);
    bus.run("S C3 rd P");
    EXPECT_EQ(bus.lastReads()[0] & 0x80, 0x80);
    bus.run("S C2 40 10 05 P");
    EXPECT_EQ(chip.code(0), 5);

    chip.powerUp(); // EEPROM back into input and output registers
    EXPECT_EQ(chip.code(0), 0);
    EXPECT_DOUBLE_EQ(chip.volts(2), kVdd * 2047 / 4096);
}

TEST_F(Mcp4728Test, SequentialWriteProgramsEveryChannelFromTheFirst) {
    bus.run("S C2 52 10 01 10 02 10 03 P"); // B, C, D
    for (int ch = 1; ch < 4; ++ch) {
        EXPECT_EQ(chip.code(ch), ch);
        EXPECT_EQ(chip.eepromCode(ch), ch);
    }
    EXPECT_EQ(chip.code(0), 0);
    EXPECT_EQ(chip.eepromCycles(), 1);
}

TEST_F(Mcp4728Test, FastWriteLoadsInputRegistersInOrder) {
    bus.run("S C2 01 23 32 34 00 45 0F FF P"); // A 0x123, B 0x234 PD 11, C 0x045, D 0xFFF
    EXPECT_EQ(chip.code(0), 0x123);
    EXPECT_EQ(chip.code(1), 0x234);
    EXPECT_EQ(chip.input(1).pd, 3);
    EXPECT_EQ(chip.code(3), 0xFFF);
    EXPECT_DOUBLE_EQ(chip.volts(0), 0.0); // LDAC high: outputs wait
    chip.setLdacLow(true);
    bus.run("S C2 01 00 P");
    EXPECT_DOUBLE_EQ(chip.volts(0), kVdd * 0x100 / 4096);
}

TEST_F(Mcp4728Test, ReadBackGivesInputThenEepromPerChannel) {
    bus.run("S C2 58 9A BC P"); // A: single write, VREF 1, PD 00, Gx 1, 0xABC
    bus.wait(50 * kMs);
    bus.run("S C2 42 E1 23 P"); // B: multi-write, VREF 1, PD 11, Gx 0, 0x123
    std::string script = "S C3";
    for (int i = 0; i < 23; ++i)
        script += " rda";
    bus.run(script + " rd P");
    const std::vector<std::uint8_t> expected{
        0xC1, 0x9A, 0xBC, 0xC1, 0x9A, 0xBC, // A: input, EEPROM (ready, POR, address bits 001)
        0xD1, 0xE1, 0x23, 0xD1, 0x00, 0x00, // B: EEPROM still factory
        0xE1, 0x00, 0x00, 0xE1, 0x00, 0x00, // C
        0xF1, 0x00, 0x00, 0xF1, 0x00, 0x00, // D
    };
    EXPECT_EQ(bus.lastReads(), expected);
}

TEST_F(Mcp4728Test, AbsentChipTakesNothing) {
    chip.setAbsent(true);
    EXPECT_EQ(bus.run("S C2 40 1F FF P"), "S C2- 40- 1F- FF- P");
    EXPECT_EQ(chip.code(0), 0);
}

} // namespace
