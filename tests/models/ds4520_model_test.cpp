#include "bit_master.h"
#include "sim/ds4520_model.h"

#include <gtest/gtest.h>

using models_test::BitMaster;
using sim::Ds4520Model;

namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct Ds4520Test : ::testing::Test {
    Ds4520Model chip{0};
    BitMaster bus{&chip};
    // Registers only, so the writes below cost no EEPROM cycle.
    void shadowOff() { ASSERT_EQ(bus.run("S A0 F4 01 P"), "S A0+ F4+ 01+ P"); }
};

TEST_F(Ds4520Test, RegistersWriteAndReadBackFromThePointer) {
    shadowOff();
    EXPECT_EQ(bus.run("S A0 F0 AA 01 55 00 P"), "S A0+ F0+ AA+ 01+ 55+ 00+ P");
    // Address-only write, stop, then a separate read carries on from the pointer.
    EXPECT_EQ(bus.run("S A0 F0 P S A1 rda rda rda rda rd P"),
              "S A0+ F0+ P S A1+ AA+ 01+ 55+ 00+ 01- P");
    EXPECT_EQ(chip.reg(0xF2), 0x55);
    EXPECT_EQ(chip.shadowEeprom(2), Ds4520Model::kFactoryControl0); // SEE set: EEPROM untouched
    EXPECT_EQ(chip.eepromCycles(), 0);
}

TEST_F(Ds4520Test, PointerWrapsInsideItsEightByteRow) {
    EXPECT_EQ(bus.run("S A0 3E 11 22 33 P"), "S A0+ 3E+ 11+ 22+ 33+ P");
    EXPECT_EQ(chip.eeprom()[0x3E], 0x11);
    EXPECT_EQ(chip.eeprom()[0x3F], 0x22);
    EXPECT_EQ(chip.eeprom()[0x38], 0x33); // not 40h
    bus.wait(20 * kMs);
    EXPECT_EQ(bus.run("S A0 3F S A1 rda rd P"), "S A0+ 3F+ S A1+ 22+ 33- P");
    // The status row wraps too: F9h is followed by F8h's row start, not FAh.
    EXPECT_EQ(bus.run("S A0 FF S A1 rda rd P"), "S A0+ FF+ S A1+ 00+ FF- P");
}

TEST_F(Ds4520Test, ShadowedWriteProgramsEepromAndIgnoresTheBusMeanwhile) {
    EXPECT_EQ(bus.run("S A0 F2 0F P"), "S A0+ F2+ 0F+ P");
    EXPECT_EQ(chip.reg(0xF2), 0x0F);
    EXPECT_EQ(chip.shadowEeprom(2), 0x0F);
    EXPECT_EQ(chip.eepromCycles(), 1);
    // Within the write time the address is not acknowledged and nothing is taken.
    EXPECT_EQ(bus.run("S A0 F2 00 P"), "S A0- F2- 00- P");
    bus.wait(Ds4520Model::kEepromWriteNs / 2);
    EXPECT_EQ(bus.run("S A1 rd P"), "S A1- FF- P");
    EXPECT_EQ(chip.reg(0xF2), 0x0F);
    bus.wait(20 * kMs);
    EXPECT_EQ(bus.run("S A0 F2 S A1 rd P"), "S A0+ F2+ S A1+ 0F- P");

    // Power-up takes the EEPROM copy, whatever volatile writes did since.
    shadowOff();
    bus.run("S A0 F2 F0 P");
    EXPECT_EQ(chip.reg(0xF2), 0xF0);
    chip.powerUp();
    EXPECT_EQ(chip.reg(0xF2), 0x0F);
    EXPECT_EQ(chip.reg(0xF4), 0x00); // configuration is volatile: shadowing back on
}

TEST_F(Ds4520Test, PinLevelsFollowControlPullupsAndTheBoard) {
    shadowOff();
    chip.setBoardLevel(1, false);
    chip.setBoardLevel(5, false);
    chip.setBoardLevel(8, false);
    // Released: 0, 1, 4, 5; pull-ups on 0-3.
    bus.run("S A0 F0 0F 00 33 01 P");
    // 0 pulled up, 1 pulled up over a low board, 4 board high, 5 board low, rest pulled low;
    // pin 8 released without pull-up over a low board.
    EXPECT_EQ(bus.run("S A0 F8 S A1 rda rd P"), "S A0+ F8+ S A1+ 13+ 00- P");
    EXPECT_EQ(chip.pinLevels(), 0x013);
    chip.setBoardLevel(8, true);
    EXPECT_EQ(bus.run("S A0 F9 S A1 rd P"), "S A0+ F9+ S A1+ 01- P");
    // Status is read only.
    bus.run("S A0 F8 00 P");
    EXPECT_EQ(chip.reg(0xF8), 0x13);
}

TEST_F(Ds4520Test, AbsentAndStretchingChips) {
    chip.setAbsent(true);
    EXPECT_EQ(bus.run("S A0 F4 01 P S A1 rd P"), "S A0- F4- 01- P S A1- FF- P");
    EXPECT_EQ(chip.reg(0xF4), 0x00);
    chip.setAbsent(false);
    chip.setClockStretch(3);
    shadowOff();
    EXPECT_EQ(bus.run("S A0 F0 5A P S A0 F0 S A1 rd P"), "S A0+ F0+ 5A+ P S A0+ F0+ S A1+ 5A- P");
    EXPECT_GT(bus.stretchedReads(), 0);
}

} // namespace
