// The open-drain bus behind the instrument's bridge, driven by the program's own
// bus master (transport/i2c_comms) and, for states the master never makes, by
// single D2XX calls, against a plain test slave.
#include "sim/generic_slave.h"
#include "sim/sim.h"
#include "tests/support/d2xx_calls.h"
#include "transport/i2c_comms.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr std::uint8_t kAddress = 0x90; // nothing on the board answers here
// rx_i2c_byte's answer to the byte it read.
constexpr int kAck = 0;
constexpr int kNack = 1;

class BusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::world().reset();
        sim::world().attachInstrument();
        sim::world().addSlave(&slave);
        ASSERT_EQ(deviceList().size(), 1u);
        h = openDevice(0);
        syncMask(h, 0x00);
    }
    void TearDown() override { sim::world().reset(); }

    sim::GenericSlave slave{kAddress};
    FT_HANDLE h = nullptr;
};

TEST_F(BusTest, WriteIsDecodedAndAcknowledged) {
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress);
    tx_i2c_byte(h, 0x12);
    tx_i2c_byte(h, 0xE5);
    issue_i2c_stop(h);
    EXPECT_EQ(sim::world().busText(true), "S 90+ 12+ E5+ P");
    EXPECT_EQ(slave.received(), (std::vector<std::uint8_t>{0x12, 0xE5}));
    EXPECT_EQ(slave.starts(), 1);
    EXPECT_EQ(slave.stops(), 1);
    EXPECT_EQ(sim::world().contentions(), 0);
}

TEST_F(BusTest, ReadWithRepeatedStartGetsTheProgrammedBytes) {
    slave.queueRead({0x5A, 0xC3});
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress);
    tx_i2c_byte(h, 0x01);
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress | 1);
    EXPECT_EQ(rx_i2c_byte(h, kAck), 0x5A);
    EXPECT_EQ(rx_i2c_byte(h, kNack), 0xC3);
    issue_i2c_stop(h);
    EXPECT_EQ(sim::world().busText(true), "S 90+ 01+ Sr 91+ 5A+ C3- P");
    EXPECT_EQ(slave.readAnswers(), (std::vector<bool>{true, false}));
    EXPECT_EQ(sim::world().contentions(), 0);
}

TEST_F(BusTest, SilentSlavesLeaveTheBusToThePullUps) {
    struct Case {
        const char *name;
        bool absent, busy;
        int nackFrom;
        const char *text;
    };
    const Case cases[] = {
        {"absent", true, false, -1, "S 90- 33- Sr 91- FF- P"},
        {"busy", false, true, -1, "S 90- 33- Sr 91- FF- P"},
        {"refuses the second byte", false, false, 0, "S 90+ 33- Sr 91+ FF- P"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::world().clearBusEvents();
        slave.setAbsent(c.absent);
        slave.setBusy(c.busy);
        slave.nackFrom(c.nackFrom);
        slave.clearReceived();
        issue_i2c_start(h);
        tx_i2c_byte(h, kAddress);
        tx_i2c_byte(h, 0x33);
        issue_i2c_start(h);
        tx_i2c_byte(h, kAddress | 1);
        EXPECT_EQ(rx_i2c_byte(h, kNack), 0xFF);
        issue_i2c_stop(h);
        EXPECT_EQ(sim::world().busText(true), c.text);
    }
}

// Two lines changed by one call: data settles before a rising clock and after a
// falling one, so neither pair reads as a start or a stop.
TEST_F(BusTest, BothLinesInOneCallSettleInTheSafeOrder) {
    writeByte(h, 0x00);
    syncMask(h, 0x03); // both fall: clock first, no start
    EXPECT_EQ(sim::world().simultaneousChanges(), 1);
    EXPECT_EQ(sim::world().busText(), "");
    syncMask(h, 0x00); // both rise: data first, no stop... and no start either
    EXPECT_EQ(sim::world().simultaneousChanges(), 2);
    EXPECT_EQ(sim::world().busText(), "");

    // A repeated start straight after a start releases both lines in one call.
    issue_i2c_start(h);
    issue_i2c_start(h);
    issue_i2c_stop(h);
    EXPECT_EQ(sim::world().busText(), "S Sr P");
    EXPECT_EQ(sim::world().simultaneousChanges(), 3);
}

TEST_F(BusTest, DrivingHighAgainstASlavesLowIsContention) {
    slave.queueRead({0x00});
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress | 1);
    // The slave now pulls SDA low for the first bit of its byte, SCL low. Make
    // SDA an output of the latch's 1: push-pull high against the chip's low.
    syncMask(h, 0x03);
    EXPECT_EQ(sim::world().contentions(), 1);
    EXPECT_EQ(readPins(h) & 0x02, 0) << "the chip's low wins on the wire";
    writeByte(h, 0x00);
    writeByte(h, 0x02);
    EXPECT_EQ(sim::world().contentions(), 2) << "each new clash counts";
}

// In serial mode D0 is the UART's TXD, an output resting high, and D1 its RXD,
// an input: the clock line is driven, the data line is left to whoever holds it.
TEST_F(BusTest, SerialModeLeavesTheDataLineToTheChip) {
    slave.queueRead({0x00});
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress | 1); // the chip now drives its first bit, a 0
    ASSERT_EQ(readPins(h) & 0x03, 0x00);
    ASSERT_EQ(FT_SetBitMode(h, 0x00, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(readPins(h) & 0x03, 0x01) << "SCL high, SDA still the chip's low";
    EXPECT_EQ(sim::world().contentions(), 0);
    EXPECT_EQ(sim::world().busText(true), "S 91+") << "neither a start nor a stop";
}

TEST_F(BusTest, SerialModeDrivesTheClockAgainstAStretchingChip) {
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress);
    slave.setClockStretch(1000);
    syncMask(h, 0x00); // released: the chip holds the clock low
    ASSERT_EQ(readPins(h) & 0x01, 0);
    EXPECT_EQ(sim::world().contentions(), 0);
    ASSERT_EQ(FT_SetBitMode(h, 0x00, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(sim::world().contentions(), 1) << "TXD's push-pull high against the chip's low";
    EXPECT_EQ(readPins(h) & 0x01, 0);
}

TEST_F(BusTest, StretchedClockHoldsTheMasterBack) {
    slave.setClockStretch(2);
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress);
    tx_i2c_byte(h, 0x42);
    // A stop that waits for the clock (the master's own does not): the slave
    // stretches this release too.
    writeByte(h, 0x00);
    syncMask(h, 0x03);
    syncMask(h, 0x02);
    wait_i2c_scl_high(h);
    syncMask(h, 0x00);
    EXPECT_EQ(sim::world().busText(true), "S 90+ 42+ P");
    EXPECT_EQ(slave.received(), std::vector<std::uint8_t>{0x42});
    // Every release of the clock once addressed is held for two reads: the
    // address's acknowledge clock, the nine clocks of the data byte, the stop.
    const auto &calls = sim::world().calls();
    const auto held = std::count_if(calls.begin(), calls.end(), [](const sim::Call &c) {
        return c.text == "GetBitMode" && (c.value & 1) == 0;
    });
    EXPECT_EQ(held, 2 * 11);
}

TEST_F(BusTest, EventsCarryTheTimeOfTheEdge) {
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress);
    issue_i2c_stop(h);
    const auto &events = sim::world().busEvents();
    const auto &calls = sim::world().calls();
    ASSERT_EQ(events.size(), 3u);
    // The start is the fourth call of the start sequence (SDA falls, SCL high).
    const sim::Call &sdaFalls = calls[calls.size() - 52 - 4 - 3];
    EXPECT_EQ(sdaFalls.text, "SetBitMode 02 4");
    EXPECT_EQ(events[0].t, sdaFalls.t);
    EXPECT_LT(events[0].t, events[1].t);
    EXPECT_LT(events[1].t, events[2].t);
    EXPECT_EQ(events[2].t, calls.back().t);
}

TEST_F(BusTest, UnplugMidTransactionLeavesNoHalfState) {
    slave.queueRead({0x00});
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress | 1);
    syncMask(h, 0x00); // the slave is driving bit 7 = 0 now
    sim::world().unplug(sim::world().instrumentId());
    sim::world().plug(sim::world().instrumentId());
    ASSERT_EQ(deviceList().size(), 1u);
    h = openDevice(0);
    syncMask(h, 0x00);
    EXPECT_EQ(readPins(h) & 0x03, 0x03) << "nobody holds the lines after power returns";
    sim::world().clearBusEvents();
    issue_i2c_start(h);
    tx_i2c_byte(h, kAddress);
    issue_i2c_stop(h);
    EXPECT_EQ(sim::world().busText(true), "S 90+ P");
}

} // namespace

namespace {

// The board hangs on the bridge's USB power: plugged in again, its chips restart
// from their non-volatile memory.
TEST_F(BusTest, ReplugPowersTheBoardUpAgain) {
    constexpr int kPot = 0x5C; // potentiometer 0: volatile wiper at 00h
    issue_i2c_start(h);
    tx_i2c_byte(h, kPot);
    tx_i2c_byte(h, 0x00);
    tx_i2c_byte(h, 0x20);
    issue_i2c_stop(h);
    ASSERT_EQ(sim::world().view().wiper[0], 0x20);
    const int id = sim::world().instrumentId();
    sim::world().unplug(id);
    sim::world().plug(id);
    EXPECT_EQ(sim::world().view().wiper[0], 0x80) << "back to the stored wiper";
}

} // namespace
