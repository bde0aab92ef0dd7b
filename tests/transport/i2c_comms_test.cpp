// The I2C master's primitives: their exact driver calls on an idle bus, the
// bounded waits, and what a slave on the simulated bus makes of them.
#include "sim/generic_slave.h"
#include "sim/sim.h"
#include "tests/support/instrument_fixture.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

Calls operator+(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bus cells as the bridge sees them (mask = SetBitMode .. 4, latch = Write).
const Calls kBitOne = {"Write 02",   "SetBitMode 01 4", "SetBitMode 00 4",
                       "GetBitMode", "Write 02",        "SetBitMode 01 4"};
const Calls kBitZero = {"Write 00",   "SetBitMode 03 4", "SetBitMode 02 4",
                        "GetBitMode", "Write 00",        "SetBitMode 03 4"};
const Calls kAckClock = {"SetBitMode 00 4", "GetBitMode", "Write 02", "SetBitMode 01 4"};
const Calls kReadBit = {"SetBitMode 00 4", "GetBitMode", "Write 02", "SetBitMode 01 4"};

Calls byteCalls(int value) {
    Calls out;
    for (int bit = 7; bit >= 0; --bit)
        out = out + (((value >> bit) & 1) ? kBitOne : kBitZero);
    return out + kAckClock;
}

Calls repeat(const Calls &c, int n) {
    Calls out;
    for (int i = 0; i < n; ++i)
        out = out + c;
    return out;
}

class I2cTest : public OpenInstrumentTest {
  protected:
    void SetUp() override {
        OpenInstrumentTest::SetUp();
        sim::world().addSlave(&slave);
    }
    void TearDown() override {
        issue_i2c_stop(ftHandle);
        sim::world().removeSlave(&slave);
        OpenInstrumentTest::TearDown();
    }

    sim::GenericSlave slave{0x50};
};

// Each primitive on an idle bus (no slave stretching), call for call.
struct PrimitiveCase {
    const char *name;
    std::function<void()> before; // brings the bus to the primitive's entry state
    std::function<void()> run;
    Calls calls;
};

void PrintTo(const PrimitiveCase &c, std::ostream *os) {
    *os << c.name;
}

class Primitive : public I2cTest, public ::testing::WithParamInterface<PrimitiveCase> {};

TEST_P(Primitive, MakesExactlyTheseDriverCalls) {
    const PrimitiveCase &c = GetParam();
    if (c.before) c.before();
    clearTraces();
    c.run();
    EXPECT_EQ(callTexts(), c.calls);
}

const Calls kStartIdle = {"SetBitMode 00 4", "GetBitMode", "Write 01",
                          "SetBitMode 02 4", "Write 00",   "SetBitMode 03 4"};
const Calls kStop = {"Write 00", "SetBitMode 03 4", "SetBitMode 02 4", "SetBitMode 00 4"};

INSTANTIATE_TEST_SUITE_P(
    IdleBus, Primitive,
    ::testing::Values(
        PrimitiveCase{"Start", nullptr, [] { issue_i2c_start(ftHandle); }, kStartIdle},
        PrimitiveCase{"Stop", [] { issue_i2c_start(ftHandle); }, [] { issue_i2c_stop(ftHandle); },
                      kStop},
        PrimitiveCase{"ByteA0", [] { issue_i2c_start(ftHandle); },
                      [] { tx_i2c_byte(ftHandle, 0xA0); }, byteCalls(0xA0)},
        // Only the low eight bits of the value are sent.
        PrimitiveCase{"Byte1A0", [] { issue_i2c_start(ftHandle); },
                      [] { tx_i2c_byte(ftHandle, 0x1A0); }, byteCalls(0xA0)},
        PrimitiveCase{"ReceiveNack", [] { issue_i2c_start(ftHandle); },
                      [] { rx_i2c_byte(ftHandle, 1); }, repeat(kReadBit, 8) + kBitOne},
        PrimitiveCase{"ReceiveAck", [] { issue_i2c_start(ftHandle); },
                      [] { rx_i2c_byte(ftHandle, 0); }, repeat(kReadBit, 8) + kBitZero},
        PrimitiveCase{"ReceiveAnyOtherValueAcks", [] { issue_i2c_start(ftHandle); },
                      [] { rx_i2c_byte(ftHandle, 2); }, repeat(kReadBit, 8) + kBitZero},
        PrimitiveCase{"ClockStretchWait",
                      [] { issue_i2c_stop(ftHandle); },
                      [] { wait_i2c_scl_high(ftHandle); },
                      {"GetBitMode"}},
        PrimitiveCase{"Init",
                      nullptr,
                      [] { EXPECT_EQ(i2c_init(ftHandle), 0); },
                      {"GetBitMode", "SetBitMode 00 4"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(I2cTest, CostsPerPrimitiveOnAnIdleBus) {
    const std::vector<std::pair<std::function<void()>, std::size_t>> cases = {
        {[] { issue_i2c_start(ftHandle); }, 6},
        {[] { tx_i2c_byte(ftHandle, 0x5A); }, 52},
        {[] { rx_i2c_byte(ftHandle, 1); }, 38},
        {[] { issue_i2c_stop(ftHandle); }, 4},
    };
    for (const auto &[run, calls] : cases) {
        clearTraces();
        run();
        EXPECT_EQ(sim::world().calls().size(), calls);
    }
}

// A slave addressed with clock stretching holds SCL when the repeated start
// releases it: the bus is not idle, so three reads, ten pauses, and the start
// is driven anyway.
TEST_F(I2cTest, StartOnABusHeldLowWaitsTenPausesThenDrivesOn) {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x50);
    slave.setClockStretch(1000);
    clearTraces();
    issue_i2c_start(ftHandle);
    const Calls wait = {"GetBitMode",  "Delay 0.001", "GetBitMode",
                        "Delay 0.001", "GetBitMode",  "Delay 0.001"};
    const Calls expected = Calls{"SetBitMode 00 4"} + wait + repeat({"Delay 0.001"}, 7) +
                           Calls{"Write 01", "SetBitMode 02 4", "Write 00", "SetBitMode 03 4"};
    EXPECT_EQ(callTexts(), expected);
    slave.setClockStretch(0);
}

// Clock stretching for k reads: the byte still arrives intact while the slave
// lets go within the three reads; beyond that each wait gives up after ten pauses.
TEST_F(I2cTest, ClockStretchingForKReads) {
    struct Case {
        int k;
        int readsPerWait;
        int pausesPerWait;
    };
    for (const Case c : {Case{0, 1, 0}, Case{1, 2, 1}, Case{2, 3, 2}, Case{3, 3, 10}}) {
        SCOPED_TRACE(c.k);
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, 0x50);
        slave.setClockStretch(c.k);
        slave.clearReceived();
        clearTraces();
        tx_i2c_byte(ftHandle, 0x3C);
        EXPECT_EQ(countCalls("GetBitMode"), 9 * c.readsPerWait);
        EXPECT_EQ(countCalls("Delay 0.001"), 9 * c.pausesPerWait);
        if (c.k < 3) {
            EXPECT_EQ(slave.received(), std::vector<std::uint8_t>{0x3C});
        }
        slave.setClockStretch(0);
        issue_i2c_stop(ftHandle);
    }
}

TEST_F(I2cTest, WriteTransactionIsAcknowledgedByTheAddressedSlave) {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x50);
    tx_i2c_byte(ftHandle, 0x12);
    tx_i2c_byte(ftHandle, 0x34);
    issue_i2c_stop(ftHandle);
    EXPECT_EQ(sim::world().busText(true), "S 50+ 12+ 34+ P");
    EXPECT_EQ(slave.received(), (std::vector<std::uint8_t>{0x12, 0x34}));
    EXPECT_EQ(sim::world().contentions(), 0);
}

TEST_F(I2cTest, UnacknowledgedBytesDoNotStopTheTransaction) {
    slave.nackFrom(1);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x52); // nobody there
    issue_i2c_stop(ftHandle);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x50);
    tx_i2c_byte(ftHandle, 0x01);
    tx_i2c_byte(ftHandle, 0x02); // refused by the slave
    issue_i2c_stop(ftHandle);
    EXPECT_EQ(sim::world().busText(true), "S 52- P S 50+ 01+ 02- P");
}

TEST_F(I2cTest, ReadAfterRepeatedStartWithAckAndNack) {
    slave.queueRead({0xA5, 0x3C});
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x50);
    tx_i2c_byte(ftHandle, 0x07);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x51);
    EXPECT_EQ(rx_i2c_byte(ftHandle, 0), 0xA5);
    EXPECT_EQ(rx_i2c_byte(ftHandle, 1), 0x3C);
    issue_i2c_stop(ftHandle);
    EXPECT_EQ(sim::world().busText(true), "S 50+ 07+ Sr 51+ A5+ 3C- P");
    EXPECT_EQ(slave.readAnswers(), (std::vector<bool>{true, false}));
    EXPECT_EQ(sim::world().contentions(), 0);
}

TEST_F(I2cTest, ReadFromNobodyGivesFF) {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x53);
    EXPECT_EQ(rx_i2c_byte(ftHandle, 1), 0xFF);
    issue_i2c_stop(ftHandle);
}

TEST_F(I2cTest, WithoutADeviceEveryWaitGivesUpAndReadsGiveZero) {
    lowlevel::close();
    clearTraces();
    EXPECT_EQ(rx_i2c_byte(ftHandle, 1), 0);
    EXPECT_EQ(countCalls("Delay 0.001"), 9 * 10);
    EXPECT_EQ(countCalls("GetBitMode"), 9 * 3);
    clearTraces();
    issue_i2c_start(ftHandle);
    EXPECT_EQ(countCalls("Delay 0.001"), 10);
}

// A device known to be gone (a call on it has failed) costs no waiting: its pin
// reads fail at once, and pausing would only freeze the panel.
TEST_F(I2cTest, OnceTheDeviceIsGoneWaitsDoNotPause) {
    const int id = sim::world().instrumentId();
    sim::world().unplug(id);
    clearTraces();
    EXPECT_EQ(rx_i2c_byte(ftHandle, 1), 0);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0xA0);
    EXPECT_EQ(countCalls("Delay 0.001"), 0);
    EXPECT_EQ(usb_lostQ(), 1);
    // Every call is still made, as on a live device.
    EXPECT_EQ(countCalls("GetBitMode"), 9 + 1 + 9);
}

// The acknowledge of every address byte is counted when it was given; nothing
// else is read for it, and a transaction makes the calls it always made.
TEST_F(I2cTest, AnsweredAddressBytesAreCounted) {
    auto transaction = [](int address) {
        issue_i2c_start(ftHandle);
        const int acknowledged = tx_i2c_byte(ftHandle, address);
        tx_i2c_byte(ftHandle, 0x00);
        issue_i2c_stop(ftHandle);
        return acknowledged;
    };
    const unsigned before = i2c_answered_addresses();
    EXPECT_EQ(transaction(0x50), 1);
    EXPECT_EQ(transaction(0x90), 0); // nobody there
    EXPECT_EQ(i2c_answered_addresses(), before + 1);
    clearTraces();
    transaction(0x50);
    EXPECT_EQ(i2c_answered_addresses(), before + 2);
    // The same calls as a transaction has always made.
    const Calls start = {"SetBitMode 00 4", "GetBitMode", "Write 01",
                         "SetBitMode 02 4", "Write 00",   "SetBitMode 03 4"};
    const Calls stop = {"Write 00", "SetBitMode 03 4", "SetBitMode 02 4", "SetBitMode 00 4"};
    EXPECT_EQ(callTexts(), start + byteCalls(0x50) + byteCalls(0x00) + stop);
}

// The probe is an address and a stop: the chip is asked, nothing is written.
TEST_F(I2cTest, ProbeAsksForTheAddressAcknowledgeOnly) {
    const unsigned answeredBefore = i2c_answered_addresses();
    EXPECT_EQ(i2c_probe(ftHandle, 0x51), 1); // the read bit is ignored
    EXPECT_EQ(i2c_answered_addresses(), answeredBefore + 1);
    EXPECT_EQ(i2c_probe(ftHandle, 0x90), 0);
    EXPECT_EQ(i2c_answered_addresses(), answeredBefore + 1);
    EXPECT_EQ(sim::world().busText(true), "S 50+ P S 90- P");
    EXPECT_TRUE(slave.received().empty());
    EXPECT_EQ(sim::world().contentions(), 0);

    clearTraces();
    i2c_probe(ftHandle, 0x50);
    EXPECT_EQ(callTexts(), kStartIdle + byteCalls(0x50) + kStop);

}

} // namespace
