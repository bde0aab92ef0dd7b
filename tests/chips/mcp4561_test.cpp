// MCP4561 driver: the write frames, the wipers of the potentiometer models, and
// the diagnostic dump with its pattern write.
#include "chip_fixture.h"

#include "chips/mcp4561.h"
#include "sim/mcp4561_model.h"

namespace {

// Tests run on ChipTest's opened board; pot(index) gives the board's model of that potentiometer,
// so a test can read its wiper and registers straight after a driver call.
class Mcp4561Test : public ChipTest {
  protected:
    static sim::Mcp4561Model &pot(int index) { return board().mcp4561(index); }
};

// One mcp4561_pot_write call and the exact bus text it must make. The cases fit a command byte of
// address << 4 | operation << 2 | data bit 8; for example, address 5 with operation 3 gives 50h +
// 0Ch = 5Ch.
struct FrameCase {
    unsigned device, address, operation;
    int data;
    const char *bus;
};

class Mcp4561Frames : public Mcp4561Test, public ::testing::WithParamInterface<FrameCase> {};

// These writes need no settle pause, which the empty pause list holds the driver to.
TEST_P(Mcp4561Frames, SendThisFrameWithoutPause) {
    const FrameCase &c = GetParam();
    mcp4561_pot_write(c.device, c.address, c.operation, c.data);
    EXPECT_EQ(bus(), c.bus);
    EXPECT_TRUE(pauses().empty());
}

// Device is cut to one bit, so 2 gives 5C like 0. Address is cut to four bits, so 13h gives 30h.
// Operation is cut to two bits, so 5 gives 04h. Data is cut to nine bits, so 3FFh sends 01 FF and
// 200h sends 00 00.
INSTANTIATE_TEST_SUITE_P(Cases, Mcp4561Frames,
                         ::testing::Values(FrameCase{0, 0, 0, 200, "S 5C 00 C8 P"},
                                           FrameCase{1, 0, 0, 255, "S 5E 00 FF P"},
                                           FrameCase{0, 0, 0, 256, "S 5C 01 00 P"},
                                           FrameCase{0, 0, 1, 0, "S 5C 04 00 P"},
                                           FrameCase{0, 5, 3, 0, "S 5C 5C 00 P"},
                                           // Bits beyond each field stay out of the
                                           // neighbouring ones.
                                           FrameCase{0, 0, 0, 0x3FF, "S 5C 01 FF P"},
                                           FrameCase{0, 0, 0, 0x200, "S 5C 00 00 P"},
                                           FrameCase{0, 0x13, 0, 1, "S 5C 30 01 P"},
                                           FrameCase{0, 0, 5, 1, "S 5C 04 01 P"},
                                           FrameCase{2, 0, 0, 1, "S 5C 00 01 P"}));

// 256 shows the wiper takes nine bits, the top one carried as the low bit of the command byte (01
// 00).
TEST_F(Mcp4561Test, WriteMovesTheVolatileWiperOnly) {
    const int nvBefore = pot(1).nvWiper();
    mcp4561_pot_write(1, 0, 0, 200);
    EXPECT_EQ(pot(1).wiper(), 200);
    EXPECT_EQ(pot(1).nvWiper(), nvBefore);
    EXPECT_NE(pot(0).wiper(), 200);

    mcp4561_pot_write(1, 0, 0, 256);
    EXPECT_EQ(pot(1).wiper(), 256);
    EXPECT_EQ(busWithAcks(), "S 5E+ 00+ C8+ P S 5E+ 01+ 00+ P");
}

// Every byte is marked unacknowledged (-), yet the whole frame is sent and the call comes back.
TEST_F(Mcp4561Test, WriteToAnAbsentPotReturnsNormally) {
    pot(0).setAbsent(true);
    mcp4561_pot_write(0, 0, 0, 17);
    EXPECT_EQ(busWithAcks(), "S 5C- 00- 11- P");
}

TEST_F(Mcp4561Test, DumpPrintsSixteenAddressesThenWritesThePattern) {
    mcp4561_pot_write(1, 0, 0, 0x123);
    clearTraces();
    const std::vector<std::string> lines = printedLines(mcp4561_pot_dump);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "Pot 0: 0123");
    EXPECT_EQ(lines[5], "Pot 5: 01F0"); // STATUS, idle
    EXPECT_EQ(lines[10].substr(0, 6), "Pot A:");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(bus().rfind("S 5E 0C Sr 5F 01 23 P S 5E 1C Sr 5F", 0), 0u);

    // The pattern lands in registers 6 to 15, with one 0.2 s pause for each register written.
    const std::vector<int> pattern = {0x55, 0x2A, 0x33, 0x4C, 0x0F, 0x70, 0x00, 0x7F, 0x12, 0x34};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pot(1).reg(static_cast<std::uint8_t>(6 + i)), pattern[i]);
    EXPECT_EQ(countCalls("Delay 0.2"), 10);
}

} // namespace
