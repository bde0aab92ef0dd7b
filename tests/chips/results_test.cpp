// Every chip driver's write says whether it landed: 1 when each transaction it
// made was acknowledged in full, 0 when not. The chip is stood in for by a
// plain slave at its address, which can be absent, busy for one transaction
// or refuse one byte; its bytes on the bus are the driver's as ever.
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "sim/ds4520_model.h"
#include "sim/generic_slave.h"
#include "sim/mcp4561_model.h"
#include "sim/mcp4728_model.h"
#include "tests/chips/chip_fixture.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <functional>
#include <memory>

namespace {

struct Driver {
    const char *name;
    std::uint8_t address;
    std::function<void(sim::Board &)> silenceChip; // the board's own chip there
    std::function<int()> write;
    int lastByte; // index, among the bytes written to the chip, of the last one
};

const Driver kDrivers[] = {
    {"DAC write", 0xC2, [](sim::Board &b) { b.mcp4728(1).setAbsent(true); },
     [] { return mcp4728_dac_write(1, 2, 1000, 1); }, 2},
    {"pot write", 0x5E, [](sim::Board &b) { b.mcp4561(1).setAbsent(true); },
     [] { return mcp4561_pot_write(1, 0, 0, 100); }, 1},
    // F8 (the status pointer), then F0 u, F2 c: the I/O control value is last.
    {"pin write", 0xA6, [](sim::Board &b) { b.ds4520(3).setAbsent(true); },
     [] { return DS4520_IO_write(3, 4, DS4520_HIGH); }, 4},
    // The fast form goes between shadowing off and on: with shadowing on, the
    // EEPROM write of F0h keeps the chip from acknowledging F2h.
    {"fast pin write", 0xA6, [](sim::Board &b) { b.ds4520(3).setAbsent(true); },
     [] {
         DS4520_IO_ee_wr_off(3);
         return DS4520_IO_write_fast(3, 4, DS4520_LOW);
     },
     6},
    {"port write", 0xA2, [](sim::Board &b) { b.ds4520(1).setAbsent(true); },
     [] { return DS4520_IOX_wr_multibit(1, 0xFF, 0x7F); }, 4},
    {"EEPROM shadowing off", 0xA0, [](sim::Board &b) { b.ds4520(0).setAbsent(true); },
     [] { return DS4520_IO_ee_wr_off(0); }, 1},
};

class ResultTest : public ChipTest {
  protected:
    void TearDown() override {
        dropStandIn();
        ChipTest::TearDown();
    }
    // The stand-in answers reads with a status of all pins low.
    sim::GenericSlave &standInFor(const Driver &d) {
        d.silenceChip(board());
        standIn = std::make_unique<sim::GenericSlave>(d.address);
        standIn->queueRead({0x00, 0x00, 0x00, 0x00});
        sim::world().addSlave(standIn.get());
        return *standIn;
    }
    void dropStandIn() {
        if (standIn) sim::world().removeSlave(standIn.get());
        standIn.reset();
    }
    std::unique_ptr<sim::GenericSlave> standIn;
};

TEST_F(ResultTest, EachDriverTellsWhetherItsWriteLanded) {
    for (const Driver &d : kDrivers) {
        SCOPED_TRACE(d.name);
        // The board's own chip answers.
        clearTraces();
        EXPECT_EQ(d.write(), 1) << busWithAcks();

        sim::GenericSlave &chip = standInFor(d);
        EXPECT_EQ(d.write(), 1) << busWithAcks();
        EXPECT_EQ(static_cast<int>(chip.received().size()), d.lastByte + 1);

        // Not there at all (no power, no chip).
        chip.setAbsent(true);
        EXPECT_EQ(d.write(), 0);
        chip.setAbsent(false);

        // Busy for one transaction (an EEPROM write under way), then free.
        chip.setBusy(true);
        EXPECT_EQ(d.write(), 0);
        chip.setBusy(false);
        chip.queueRead({0x00, 0x00});
        EXPECT_EQ(d.write(), 1);

        // Every byte acknowledged but the last one.
        chip.clearReceived();
        chip.queueRead({0x00, 0x00});
        chip.nackFrom(d.lastByte);
        clearTraces();
        EXPECT_EQ(d.write(), 0) << busWithAcks();
        EXPECT_EQ(static_cast<int>(chip.received().size()), d.lastByte + 1) << "all were sent";

        dropStandIn();
        for (sim::I2cSlave *chip : board().slaves())
            chip->setAbsent(false);
    }
}

// An unanswered status read stops a pin write before any register is written:
// nothing was changed, and the driver says it did not land.
TEST_F(ResultTest, AnUnansweredStatusReadWritesNothingAndSaysSo) {
    board().ds4520(1).setAbsent(true);
    EXPECT_EQ(DS4520_IO_write(1, 8, DS4520_LOW), 0);
    EXPECT_EQ(DS4520_IOX_wr_multibit(1, 0xFF, 0x10), 0);
    EXPECT_EQ(bus(), "S A2 F9 P S A3 FF P S A2 F8 Sr A3 FF P");
    // A pin the chip lacks is refused before the bus.
    board().ds4520(1).setAbsent(false);
    clearTraces();
    EXPECT_EQ(DS4520_IO_write(1, 9, DS4520_LOW), 0);
    EXPECT_EQ(bus(), "");
}

// A transaction cut after a read byte the master acknowledged leaves the
// expander sending the next one, holding SDA low for its zero bits; the next
// transaction would be garbled. The bus clear after an open clocks it out and
// ends it with a start and a stop; on an idle bus it is a pin read, the start
// and the stop, and a pause for an EEPROM write a stop may have started.
TEST_F(ResultTest, TheBusClearFreesAChipLeftMidByte) {
    auto cutRead = [] {
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, 0xA2);
        tx_i2c_byte(ftHandle, 0xF9); // bit 0 only: the next byte starts with zeros
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, 0xA3);
        rx_i2c_byte(ftHandle, 0); // acknowledged: the chip goes on sending
    };
    cutRead();
    EXPECT_EQ(i2c_bus_clear(ftHandle), 1);
    EXPECT_EQ(DS4520_IOX_wr_multibit(1, 0xFF, 0x7F), 1);
    EXPECT_EQ(sim::world().contentions(), 0) << "nothing drove against the chip";
    // Without the clear, the next start is driven against the chip's zero.
    cutRead();
    i2c_probe(ftHandle, 0xA2);
    EXPECT_GT(sim::world().contentions(), 0);
    EXPECT_EQ(i2c_bus_clear(ftHandle), 1);
    EXPECT_EQ(i2c_probe(ftHandle, 0xA2), 1);

    clearTraces();
    EXPECT_EQ(i2c_bus_clear(ftHandle), 1);
    const std::vector<std::string> idle = {"SetBitMode 00 4", "GetBitMode",      "Write 00",
                                           "SetBitMode 02 4", "SetBitMode 00 4", "GetBitMode",
                                           "Delay 0.02"};
    std::vector<std::string> calls;
    for (const sim::Call &c : sim::world().calls())
        calls.push_back(c.text);
    EXPECT_EQ(calls, idle);
}

} // namespace
