// DS4520 driver: the transactions on the bus, the pauses, and what the chip
// model holds afterwards.
#include "chip_fixture.h"

#include "chips/ds4520.h"
#include "sim/ds4520_model.h"
#include "transport/i2c_comms.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>

namespace {

class Ds4520Test : public ChipTest {
  protected:
    void SetUp() override {
        ChipTest::SetUp();
        ds4520PinnedPin = DS4520_NO_PINNED_PIN;
        ds4520PinnedDevice = 0;
    }
    void TearDown() override {
        ds4520PinnedPin = DS4520_NO_PINNED_PIN;
        ChipTest::TearDown();
    }
    static sim::Ds4520Model &chip(int index) { return board().ds4520(index); }
    // Holds pins low from outside, so that the status register reads `status`.
    static void pinsRead(int index, int status, int firstPin = 0, int pins = 8) {
        for (int p = 0; p < pins; ++p)
            chip(index).setBoardLevel(firstPin + p, ((status >> p) & 1) != 0);
    }
};

// A call, the state the chips are in before it, and the bus it must make.
struct WriteCase {
    const char *name;
    std::function<void()> arrange;
    std::function<void()> act;
    const char *bus;
    std::vector<std::string> pauses;
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

class Ds4520Writes : public Ds4520Test, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Ds4520Writes, SendTheseTransactionsAndPauses) {
    const WriteCase &c = GetParam();
    if (c.arrange) c.arrange();
    clearTraces();
    c.act();
    EXPECT_EQ(bus(), c.bus);
    EXPECT_EQ(pauses(), c.pauses);
}

const std::vector<std::string> kTwoSettles = {"Delay 0.02", "Delay 0.02"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Ds4520Writes,
    ::testing::Values(
        WriteCase{"PinLowFromAllHigh", nullptr, [] { DS4520_IO_write(0, 7, DS4520_LOW); },
                  "S A0 F8 P S A1 FF P S A0 F0 7F P S A0 F2 7F P", kTwoSettles},
        WriteCase{"Pin8UsesTheOddRegisters",
                  [] { sim::world().board().ds4520(1).setBoardLevel(8, false); },
                  [] { DS4520_IO_write(1, 8, DS4520_HIGH); },
                  "S A2 F9 P S A3 00 P S A2 F1 01 P S A2 F3 01 P", kTwoSettles},
        WriteCase{"ReleaseAndPin", nullptr,
                  [] {
                      DS4520_IO_write(1, 0, DS4520_RELEASE_AND_PIN);
                      EXPECT_EQ(ds4520PinnedPin, 0);
                      EXPECT_EQ(ds4520PinnedDevice, 1);
                  },
                  "S A2 F8 P S A3 FF P S A2 F0 FE P S A2 F2 FF P", kTwoSettles},
        // The pinned pin belongs to the chip it was pinned on: kept released
        // there, and no other expander's pin of that number is touched by it.
        WriteCase{"PinnedBitKeptOnItsOwnChip",
                  [] {
                      ds4520PinnedPin = 0;
                      ds4520PinnedDevice = 0;
                      sim::world().board().ds4520(0).setBoardLevel(0, false);
                  },
                  [] { DS4520_IO_write(0, 4, DS4520_LOW); },
                  "S A0 F8 P S A1 FE P S A0 F0 EE P S A0 F2 EF P", kTwoSettles},
        WriteCase{"PinnedBitLeavesOtherChipsAlone",
                  [] {
                      ds4520PinnedPin = 0;
                      ds4520PinnedDevice = 0;
                  },
                  [] { DS4520_IO_write(3, 0, DS4520_LOW); },
                  "S A6 F8 P S A7 FF P S A6 F0 FE P S A6 F2 FE P", kTwoSettles},
        WriteCase{"PinnedPin8SetsNoBit", [] { ds4520PinnedPin = 8; },
                  [] { DS4520_IO_write(0, 7, DS4520_LOW); },
                  "S A0 F8 P S A1 FF P S A0 F0 7F P S A0 F2 7F P", kTwoSettles},
        WriteCase{"FastFormSameBytesNoPause",
                  nullptr,
                  [] { DS4520_IO_write_fast(0, 7, DS4520_LOW); },
                  "S A0 F8 P S A1 FF P S A0 F0 7F P S A0 F2 7F P",
                  {}},
        WriteCase{"GroupWrite", nullptr, [] { DS4520_IOX_wr_multibit(1, 0xFF, 0x2A); },
                  "S A2 F8 Sr A3 FF P S A2 F0 2A P S A2 F2 2A P", kTwoSettles},
        // The value is not limited to the mask.
        WriteCase{"GroupWriteValueBeyondMask",
                  [] {
                      for (int p = 0; p < 8; ++p)
                          sim::world().board().ds4520(1).setBoardLevel(p, ((0x55 >> p) & 1) != 0);
                  },
                  [] { DS4520_IOX_wr_multibit(1, 0x0F, 0xF0); },
                  "S A2 F8 Sr A3 55 P S A2 F0 F0 P S A2 F2 F0 P", kTwoSettles},
        WriteCase{"ShadowingOff", nullptr, [] { DS4520_IO_ee_wr_off(3); }, "S A6 F4 FF P", {}},
        WriteCase{"ShadowingOn", nullptr, [] { DS4520_IO_ee_wr_on(0); }, "S A0 F4 00 P", {}},
        // Out-of-range arguments are cut to their fields or ignored: an index of
        // 11 is chip 3, never another device code; no pin 9 exists.
        WriteCase{"DeviceIndexCutToThreeBits",
                  nullptr,
                  [] { DS4520_IO_ee_wr_off(11); },
                  "S A6 F4 FF P",
                  {}},
        WriteCase{"NoPinNine", nullptr, [] { DS4520_IO_write(0, 9, DS4520_LOW); }, "", {}},
        WriteCase{"UnknownActionSendsNothing", nullptr, [] { DS4520_IO_write(0, 1, 2); }, "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Ds4520Test, PinLowLeavesThePinLowWithItsPullUpOff) {
    DS4520_IO_write(0, 7, DS4520_LOW);
    EXPECT_FALSE(chip(0).pin(7));
    EXPECT_EQ(chip(0).reg(0xF0) & 0x80, 0);
    EXPECT_EQ(chip(0).reg(0xF2) & 0x80, 0);
    EXPECT_EQ(chip(0).reg(0xF0) & 0x7F, 0x7F); // the others written from their levels
    // With shadowing on (the power-up state) the setting is in EEPROM as well.
    EXPECT_EQ(chip(0).shadowEeprom(0) & 0x80, 0);
    EXPECT_EQ(busWithAcks(), "S A0+ F8+ P S A1+ FF- P S A0+ F0+ 7F+ P S A0+ F2+ 7F+ P");
}

TEST_F(Ds4520Test, PinnedPinStaysReleasedUntilTheCallerEndsIt) {
    DS4520_IO_ee_wr_off(0);
    DS4520_IO_write_fast(0, 0, DS4520_RELEASE_AND_PIN);
    DS4520_IO_write_fast(0, 0, DS4520_LOW);
    EXPECT_EQ(chip(0).reg(0xF2) & 0x01, 0x01);
    EXPECT_TRUE(chip(0).pin(0));

    ds4520PinnedPin = DS4520_NO_PINNED_PIN;
    DS4520_IO_write_fast(0, 0, DS4520_LOW);
    EXPECT_EQ(chip(0).reg(0xF2) & 0x01, 0x00);
    EXPECT_FALSE(chip(0).pin(0));
}

TEST_F(Ds4520Test, PinHighAndPin8ReachTheChip) {
    DS4520_IO_write(1, 8, DS4520_LOW);
    EXPECT_FALSE(chip(1).pin(8));
    DS4520_IO_write(1, 8, DS4520_HIGH);
    EXPECT_TRUE(chip(1).pin(8));
    EXPECT_EQ(chip(1).reg(0xF1) & 0x01, 0x01);
}

// With shadowing on, each register write starts an EEPROM cycle during which
// the chip does not answer: the slow form's settle pause is what lets the next
// transaction through, and the fast form belongs between ee_wr_off and _on.
TEST_F(Ds4520Test, SettlePauseCoversTheEepromWrite) {
    DS4520_IO_write_fast(3, 4, DS4520_LOW);
    EXPECT_NE(busWithAcks().find("A6-"), std::string::npos);
    EXPECT_EQ(chip(3).reg(0xF2) & 0x10, 0x10); // the control write was refused

    sim::advance(100'000'000);
    clearTraces();
    DS4520_IO_write(3, 5, DS4520_LOW);
    EXPECT_EQ(busWithAcks(), "S A6+ F8+ P S A7+ FF- P S A6+ F0+ DF+ P S A6+ F2+ DF+ P");
    EXPECT_FALSE(chip(3).pin(5));

    sim::advance(100'000'000);
    clearTraces();
    DS4520_IO_ee_wr_off(3);
    DS4520_IO_write_fast(3, 6, DS4520_LOW);
    DS4520_IO_write_fast(3, 6, DS4520_HIGH);
    DS4520_IO_ee_wr_on(3);
    EXPECT_EQ(busWithAcks().find("A6-"), std::string::npos);
    EXPECT_TRUE(chip(3).pin(6));
}

// The levels come from the status registers, each read only when a pin it holds
// is asked for, and nothing is written: registers and EEPROM stay as they were.
TEST_F(Ds4520Test, ReadLevelsReadsOnlyTheStatusRegistersAsked) {
    pinsRead(3, 0x5A);
    chip(3).setBoardLevel(8, false);
    const std::uint8_t before[] = {chip(3).reg(0xF0), chip(3).reg(0xF1), chip(3).reg(0xF2),
                                   chip(3).reg(0xF3), chip(3).reg(0xF4)};
    const int cycles = chip(3).eepromCycles();
    const struct {
        unsigned pins;
        int levels;
        const char *bus;
    } cases[] = {
        {0x070, 0x050, "S A6 F8 P S A7 5A P"},
        {0x100, 0x000, "S A6 F9 P S A7 00 P"},
        {0x1FF, 0x05A, "S A6 F8 P S A7 5A P S A6 F9 P S A7 00 P"},
        {0x000, 0x000, ""},
    };
    for (const auto &c : cases) {
        clearTraces();
        EXPECT_EQ(DS4520_IO_read_levels(3, c.pins), c.levels) << c.pins;
        EXPECT_EQ(bus(), c.bus) << c.pins;
        EXPECT_TRUE(pauses().empty());
    }
    chip(3).setBoardLevel(8, true);
    EXPECT_EQ(DS4520_IO_read_levels(3, 0x100), 0x100);
    const std::uint8_t after[] = {chip(3).reg(0xF0), chip(3).reg(0xF1), chip(3).reg(0xF2),
                                  chip(3).reg(0xF3), chip(3).reg(0xF4)};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
    EXPECT_EQ(chip(3).eepromCycles(), cycles);
}

// A read that the chip did not answer gives no levels: an absent chip (SDA left
// to the pull-up), a chip busy writing its EEPROM, a device that is gone. The
// bus sees the same transactions as for an answered read.
TEST_F(Ds4520Test, ReadLevelsNobodyAnsweredAreNoLevels) {
    chip(3).setAbsent(true);
    EXPECT_EQ(DS4520_IO_read_levels(3, 0x070), -1);
    EXPECT_EQ(bus(), "S A6 F8 P S A7 FF P");
    chip(3).setAbsent(false);
    EXPECT_EQ(DS4520_IO_read_levels(3, 0x070), 0x070);

    // A register write with shadowing on (power-up): an EEPROM cycle follows.
    issue_i2c_start(ftHandle);
    for (int byte : {0xA2, 0xF1, 0x01})
        tx_i2c_byte(ftHandle, byte);
    issue_i2c_stop(ftHandle);
    ASSERT_TRUE(chip(1).busy(sim::now()));
    EXPECT_EQ(DS4520_IO_read_levels(1, 0x100), -1);
    sim::advance(100'000'000);
    EXPECT_EQ(DS4520_IO_read_levels(1, 0x100), 0x100);

    sim::world().unplug(sim::world().instrumentId());
    EXPECT_EQ(DS4520_IO_read_levels(1, 0x1FF), -1);
}

// A read-modify-write whose status read went unanswered writes nothing: the
// FFh it read is the pull-up, and written back it would drive every pin.
TEST_F(Ds4520Test, AbsentChipReadsFFAndEveryOperationReturns) {
    chip(3).setAbsent(true);
    DS4520_IO_write(3, 4, DS4520_LOW);
    DS4520_IOX_wr_multibit(3, 0xFF, 0x00);
    DS4520_IO_ee_wr_on(3);
    EXPECT_EQ(bus(), "S A6 F8 P S A7 FF P S A6 F8 Sr A7 FF P S A6 F4 00 P");
}

TEST_F(Ds4520Test, DumpPrintsTheScratchRegistersAndStatusOfChips2And3) {
    pinsRead(3, 0x5A);
    testing::internal::CaptureStdout();
    DS4520_IO_dump();
    const std::string out = testing::internal::GetCapturedStdout();

    std::string expected;
    char line[64];
    for (int address : {0xA4, 0xA6}) {
        for (int reg = 0xFA; reg <= 0xFF; ++reg) {
            const int value = address == 0xA4 ? 0xFF : chip(3).reg(static_cast<std::uint8_t>(reg));
            std::snprintf(line, sizeof line, "4520 byte, addr %X: %X\n", reg, value);
            expected += line;
        }
        std::snprintf(line, sizeof line, "4520 status, i2c_slave_addr %X: %X\n", address,
                      address == 0xA4 ? 0xFF : 0x5A);
        expected += line;
    }
    EXPECT_EQ(out, expected);
    // The pattern transactions come first, with a repeated start before the pattern.
    EXPECT_EQ(bus().substr(0, 23), "S A4 FA Sr A4 55 P S A4");
}

} // namespace
