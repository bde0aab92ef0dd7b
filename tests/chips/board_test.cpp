// The board's table of chips: their addresses as the bus sees them, the chips
// the panel's controls drive all on it, the reads the probe makes, and the
// idle look for a board that restarted.
#include "chip_fixture.h"

#include "chips/board.h"
#include "control/controls.h"
#include "sim/mcp4561_model.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <algorithm>

namespace {

class BoardTest : public ChipTest {};

// The addresses are the board's wiring: each chip answers at its own, and the
// address names the chip back.
TEST_F(BoardTest, EveryChipOfTheTableAnswersAtItsAddress) {
    std::vector<int> addresses;
    for (const BoardChip &c : kBoardChips) {
        SCOPED_TRACE(c.drives);
        addresses.push_back(c.address);
        EXPECT_EQ(c.address, ChipAddress(c.kind, c.index));
        EXPECT_EQ(i2c_probe(ftHandle, c.address), 1);
        ChipKind kind{};
        unsigned index = 99;
        ASSERT_TRUE(DecodeChipAddress(c.address | 1, &kind, &index)); // a read address too
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(index, c.index);
    }
    EXPECT_EQ(addresses, (std::vector<int>{0xA0, 0xA2, 0xA6, 0xC0, 0xC2, 0x5C, 0x5E}));
    // The chip a kind would have at an index the board leaves empty, and no chip.
    ChipKind kind{};
    unsigned index = 99;
    ASSERT_TRUE(DecodeChipAddress(0xA4, &kind, &index));
    EXPECT_EQ(kind, ChipKind::Expander);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(i2c_probe(ftHandle, 0xA4), 0);
    EXPECT_FALSE(DecodeChipAddress(0x50, &kind, &index));
    EXPECT_FALSE(DecodeChipAddress(0x70, &kind, &index));
    // An index beyond the address pins does not reach another kind's code.
    EXPECT_EQ(ChipAddress(ChipKind::Pot, 3), 0x5E);
    EXPECT_EQ(ChipAddress(ChipKind::Expander, 9), 0xA2);
}

// What the panel drives is on the board: a control naming a chip the table
// does not carry would write to nobody.
TEST(BoardTable, CarriesEveryChipThePanelDrives) {
    for (const InstrumentControl &c : InstrumentControls()) {
        SCOPED_TRACE(std::string(c.name));
        const ChipKind kind = c.kind == ControlKind::Dac   ? ChipKind::Dac
                              : c.kind == ControlKind::Pot ? ChipKind::Pot
                                                           : ChipKind::Expander;
        EXPECT_TRUE(std::any_of(kBoardChips.begin(), kBoardChips.end(), [&](const BoardChip &b) {
            return b.kind == kind && b.index == c.device;
        }));
    }
}

// The probe's reads: pointer, repeated start and read, never a write; what
// the chips hold comes back decoded, and a chip that is not there says so.
TEST_F(BoardTest, TheProbeReadsSendOnlyReadsAndDecodeWhatTheChipsHold) {
    unsigned levels = 0;
    EXPECT_TRUE(DS4520_IO_read_status(0, &levels));
    EXPECT_EQ(bus(), "S A0 F8 Sr A1 FF 01 P");
    EXPECT_EQ(levels, 0x1FFu);

    clearTraces();
    ASSERT_EQ(mcp4728_dac_write(1, 2, 2048, 1), 1);
    ASSERT_EQ(mcp4728_dac_write(1, 3, 7, 1), 1);
    clearTraces();
    int codes[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(mcp4728_read_codes(1, codes));
    const std::string readBack = bus();
    EXPECT_EQ(readBack.rfind("S C3 ", 0), 0u) << readBack; // a read at once, no pointer
    EXPECT_EQ(std::count(readBack.begin(), readBack.end(), ' '), 1 + 24 + 1) << readBack;
    EXPECT_EQ(std::vector<int>(codes, codes + 4), (std::vector<int>{0, 0, 2048, 7}));

    clearTraces();
    int wiper = -1, status = -1;
    EXPECT_TRUE(mcp4561_pot_read(1, 0x00, &wiper));
    EXPECT_TRUE(mcp4561_pot_read(1, 0x05, &status));
    EXPECT_EQ(bus(), "S 5E 0C Sr 5F 00 80 P S 5E 5C Sr 5F 01 F0 P");
    EXPECT_EQ(wiper, 128);
    EXPECT_EQ(status, 0x1F0);

    board().mcp4561(0).setAbsent(true);
    EXPECT_FALSE(mcp4561_pot_read(0, 0x00, &wiper));
    EXPECT_EQ(wiper, 0x1FF); // the pull-up's ones
}

// The idle look asks the DACs in turn; a DAC whose register came back from
// its EEPROM at power-up tells the restart, and one that does not answer is
// named by its address.
TEST_F(BoardTest, TheRestartLookAsksTheDacsInTurn) {
    ASSERT_EQ(mcp4728_dac_write(0, 0, 1000, 1), 1);
    ASSERT_EQ(mcp4728_dac_write(1, 0, 1000, 1), 1);
    const RestartLook first = LookForBoardRestart();
    const RestartLook second = LookForBoardRestart();
    EXPECT_NE(first.address, second.address);
    EXPECT_EQ(std::min(first.address, second.address), ChipAddress(ChipKind::Dac, 0));
    EXPECT_EQ(std::max(first.address, second.address), ChipAddress(ChipKind::Dac, 1));
    EXPECT_EQ(first.changed, 0);
    EXPECT_EQ(second.changed, 0);

    board().setPowered(false);
    const RestartLook silent = LookForBoardRestart();
    EXPECT_EQ(silent.address, first.address);
    EXPECT_EQ(silent.changed, -1);
    board().setPowered(true);
    EXPECT_EQ(LookForBoardRestart().changed, 1); // back at its power-up value
}

} // namespace
