// The transaction calls, in the manner of the models of the field (a test on a
// NACK beside the happy path): each case gives the whole bus trace with its
// acknowledges and the result the caller gets. A transaction sends every byte
// whatever the acknowledges; the result says which were acknowledged.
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

// One row of the transaction table: the fault given to the slave, the bytes written, how many
// bytes are read, the bus text expected, and the acknowledge record the call must return.
struct TransactionCase {
    const char *name;
    std::function<void(sim::GenericSlave &)> slave; // the slave's fault, if any
    std::vector<unsigned char> write;
    int readCount; // -1: a write, else a write-then-read of this many bytes
    // Bus text as the simulator writes it, with S for start, Sr for repeated start and P for stop;
    // "+" or "-" follows each byte, and in a read phase that mark is the acknowledge the master
    // sends, so "FF+ FF-" adds nothing to acked.
    const char *trace;
    // Counts the address bytes and the written bytes but not the bytes read: WriteThenRead sends
    // 50, F8 and 51, so 3.
    int sent;
    // Bit i records whether byte i of sent was acknowledged, with bit 0 for the address:
    // WriteWhoseDataIsRefused gives 0b0011, so 50 and 01 were taken and 02 and 03 refused.
    unsigned acked;
    bool addressed;
    std::vector<unsigned char> read;
};

// gtest prints a failing parameter with this, so a failure names the case instead of dumping the
// function and the vectors.
void PrintTo(const TransactionCase &c, std::ostream *os) {
    *os << c.name;
}

class Transaction : public OpenInstrumentTest,
                    public ::testing::WithParamInterface<TransactionCase> {
  protected:
    // The base fixture opens the instrument first, and the slave then joins the bus so that every
    // case sees it.
    void SetUp() override {
        OpenInstrumentTest::SetUp();
        sim::world().addSlave(&slave);
    }
    // The slave leaves the world before the base tears down, so the world keeps no pointer to a
    // member of a destroyed fixture.
    void TearDown() override {
        sim::world().removeSlave(&slave);
        OpenInstrumentTest::TearDown();
    }
    sim::GenericSlave slave{0x50};
};

TEST_P(Transaction, TraceAndAcknowledges) {
    const TransactionCase &c = GetParam();
    // The fault is set before the read data is queued, and only cases that name a fault have one.
    if (c.slave) c.slave(slave);
    // Every case queues these two bytes, and only the cases with a read phase take them off the
    // queue.
    slave.queueRead({0x12, 0x34});
    // Clears what the open left on the bus, so the trace holds this transaction alone.
    clearTraces();
    I2cAcks acks;
    // The buffer's size sets the read length, and both -1 and 0 give an empty buffer.
    std::vector<unsigned char> read(c.readCount > 0 ? c.readCount : 0);
    if (c.readCount < 0)
        acks = i2c_write(ftHandle, 0x50, c.write);
    else
        acks = i2c_write_read(ftHandle, 0x51, c.write, read); // the R/W bit is the call's
    EXPECT_EQ(sim::world().busText(true), c.trace);
    EXPECT_EQ(acks.sent, c.sent);
    EXPECT_EQ(acks.acked, c.acked);
    EXPECT_EQ(acks.addressed(), c.addressed);
    // all() must agree with a full mask of sent bits: 3 sent gives (1 << 3) - 1 = 0b111.
    EXPECT_EQ(acks.all(), c.acked == (1u << c.sent) - 1u);
    EXPECT_EQ(read, c.read);
}

const auto absent = [](sim::GenericSlave &s) { s.setAbsent(true); };
const auto busy = [](sim::GenericSlave &s) { s.setBusy(true); };

INSTANTIATE_TEST_SUITE_P(
    I2c, Transaction,
    ::testing::Values(
        TransactionCase{
            "WriteAcknowledged", {}, {0x01, 0x02}, -1, "S 50+ 01+ 02+ P", 3, 0b111, true, {}},
        TransactionCase{"WriteToAnAddressNobodyAcknowledges",
                        absent,
                        {0x01, 0x02},
                        -1,
                        "S 50- 01- 02- P",
                        3,
                        0b000,
                        false,
                        {}},
        TransactionCase{"WriteToABusyChip", busy, {0x01}, -1, "S 50- 01- P", 2, 0b00, false, {}},
        TransactionCase{"WriteWhoseDataIsRefused",
                        [](sim::GenericSlave &s) { s.nackFrom(1); },
                        {0x01, 0x02, 0x03},
                        -1,
                        "S 50+ 01+ 02- 03- P",
                        4,
                        0b0011,
                        true,
                        {}},
        TransactionCase{"AddressOnly", {}, {}, -1, "S 50+ P", 1, 0b1, true, {}},
        TransactionCase{"AddressOnlyNobodyThere", absent, {}, -1, "S 50- P", 1, 0b0, false, {}},
        TransactionCase{"WriteThenRead",
                        {},
                        {0xF8},
                        2,
                        "S 50+ F8+ Sr 51+ 12+ 34- P",
                        3,
                        0b111,
                        true,
                        {0x12, 0x34}},
        TransactionCase{"WriteThenReadNobodyThere",
                        absent,
                        {0xF8},
                        2,
                        "S 50- F8- Sr 51- FF+ FF- P",
                        3,
                        0b000,
                        false,
                        {0xFF, 0xFF}},
        TransactionCase{
            "ReadWithoutAWrite", {}, {}, 2, "S 51+ 12+ 34- P", 1, 0b1, true, {0x12, 0x34}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
