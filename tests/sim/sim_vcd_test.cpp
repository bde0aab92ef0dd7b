// The VCD of the instrument's bridge, read back by an independent decoder
// (sigrok-cli), must tell the same story as the simulator's own bus events; a
// dump cut to its newest changes must still be a true one.
#include "sim/generic_slave.h"
#include "sim/sim.h"
#include "tests/support/instrument_fixture.h"
#include "tests/support/sigrok.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

constexpr int kAddress = 0x90;
constexpr int kAck = 0;
constexpr int kNack = 1;

class VcdTest : public OpenInstrumentTest {
  protected:
    void SetUp() override {
        OpenInstrumentTest::SetUp();
        sim::world().addSlave(&slave);
    }
    void TearDown() override {
        sim::world().removeSlave(&slave);
        OpenInstrumentTest::TearDown();
        std::filesystem::remove(path_);
    }

    // The VCD written to a file of this test's own.
    std::string saved() {
        std::ofstream(path_) << sim::world().vcd();
        return path_.string();
    }

    sim::GenericSlave slave{kAddress};

  private:
    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("ztx-sim-" + std::to_string(::getpid()) + ".vcd");
};

// A dump read back: the pins from each time stamp on, the header as written.
struct Dump {
    std::string header;                           // up to $enddefinitions
    std::map<std::uint64_t, std::uint8_t> levels; // the closing stamp included
    std::size_t changes = 0;                      // stamps with values, the $dumpvars one excluded
    bool rising = true;                           // every stamp later than the one before
};

Dump parse(const std::string &vcd) {
    Dump d;
    std::istringstream in(vcd);
    bool definitions = true;
    std::uint8_t pins = 0;
    std::uint64_t t = 0;
    bool valuesAtT = false;
    std::size_t stampsWithValues = 0;
    for (std::string line; std::getline(in, line);) {
        if (definitions) {
            d.header += line + '\n';
            definitions = line != "$enddefinitions $end";
        } else if (line.starts_with('#')) {
            const std::uint64_t next = std::stoull(line.substr(1));
            if (!d.levels.empty() && next <= t) d.rising = false;
            t = next;
            d.levels[t] = pins;
            valuesAtT = false;
        } else if ((line.starts_with('0') || line.starts_with('1')) && line.size() == 2) {
            const int pin = line[1] - '!'; // identifiers '!' .. '(' are D0 .. D7
            const auto bit = static_cast<std::uint8_t>(1u << pin);
            pins = line[0] == '1' ? pins | bit : pins & ~bit;
            d.levels[t] = pins;
            if (!valuesAtT) ++stampsWithValues;
            valuesAtT = true;
        }
    }
    d.changes = stampsWithValues > 0 ? stampsWithValues - 1 : 0;
    return d;
}

void transaction(int first, int second) {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, kAddress);
    tx_i2c_byte(ftHandle, first);
    tx_i2c_byte(ftHandle, second);
    issue_i2c_stop(ftHandle);
}

TEST_F(VcdTest, SigrokDecodesTheSameTransactionsAsTheSimulator) {
    if (!haveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed; the VCD is not cross-checked";
    slave.queueRead({0xA5, 0x3C});
    // Opened as the program opens it (asynchronous mode, D0-D6 driven low); the
    // bus master takes over from there.
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, kAddress);
    tx_i2c_byte(ftHandle, 0x07);
    tx_i2c_byte(ftHandle, 0x80);
    issue_i2c_start(ftHandle); // repeated start straight after an acknowledged 0 bit
    tx_i2c_byte(ftHandle, kAddress | 1);
    rx_i2c_byte(ftHandle, kAck);
    rx_i2c_byte(ftHandle, kNack);
    issue_i2c_stop(ftHandle);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0x70); // nobody there
    issue_i2c_stop(ftHandle);

    const std::string expected = sim::world().busText(true);
    ASSERT_EQ(expected, "S 90+ 07+ 80+ Sr 91+ A5+ 3C- P S 70- P");
    ASSERT_GT(sim::world().simultaneousChanges(), 0) << "the trace must exercise the ordering";

    // compress keeps the 1 ns steps between lines that changed in one call.
    const SigrokDecode decoded = decodeI2cWithSigrok(saved(), 50);
    EXPECT_EQ(decoded.busText, expected) << decoded.annotations;
}

// A long session keeps the newest changes only. The dump then begins at the
// oldest change kept, with the levels of that moment, says so in a comment, and
// from there on reads exactly as the whole dump did.
TEST_F(VcdTest, BoundedTraceDropsTheOldestChangesAndStaysATrueDump) {
    constexpr std::size_t kKept = 200;
    for (int i = 0; i < 12; ++i)
        transaction(i, 0xFF - i);
    const sim::World::VcdCoverage whole = sim::world().vcdCoverage();
    const Dump all = parse(sim::world().vcd());
    ASSERT_GT(all.changes, 3 * kKept);
    EXPECT_EQ(whole.dropped, 0u);
    EXPECT_EQ(whole.dumpStart, whole.sessionStart);
    EXPECT_EQ(all.header.find("$comment"), std::string::npos);

    sim::world().setVcdCapacity(kKept);
    const sim::World::VcdCoverage c = sim::world().vcdCoverage();
    const Dump cut = parse(sim::world().vcd());
    EXPECT_TRUE(cut.rising);
    EXPECT_EQ(cut.changes, kKept);
    EXPECT_EQ(c.dropped, all.changes - kKept);
    EXPECT_EQ(c.sessionStart, whole.sessionStart);
    EXPECT_GT(c.dumpStart, c.sessionStart);
    EXPECT_EQ(cut.levels.begin()->first, c.dumpStart);
    EXPECT_NE(cut.header.find("$comment the session began at " + std::to_string(c.sessionStart) +
                              " ns; its " + std::to_string(c.dropped) +
                              " oldest changes were dropped, this dump holds it from " +
                              std::to_string(c.dumpStart) + " ns on $end\n"),
              std::string::npos)
        << cut.header;
    const std::map<std::uint64_t, std::uint8_t> tail(all.levels.lower_bound(c.dumpStart),
                                                     all.levels.end());
    EXPECT_EQ(cut.levels, tail);

    // Recording goes on within the bound, and an independent reader finds the
    // newest transaction whole at the end of the cut dump.
    sim::world().clearBusEvents();
    transaction(0x5A, 0xA5);
    EXPECT_EQ(parse(sim::world().vcd()).changes, kKept);
    if (!haveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed; the VCD is not cross-checked";
    const std::string expected = sim::world().busText(true);
    ASSERT_EQ(expected, "S 90+ 5A+ A5+ P");
    const SigrokDecode decoded = decodeI2cWithSigrok(saved(), 50);
    EXPECT_EQ(decoded.status, 0) << decoded.annotations;
    EXPECT_TRUE(decoded.busText.ends_with(expected)) << decoded.busText;
}

} // namespace
