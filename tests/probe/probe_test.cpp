// The bus probe on the simulated instrument: its table, its exit status, and
// that it only reads.
#include "session/probe.h"
#include "sim/board.h"
#include "sim/ds4520_model.h"
#include "sim/mcp4561_model.h"
#include "sim/sim.h"
#include "transport/lowlevel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
    int status;
    std::vector<std::string> lines;
};

ProbeRun probe() {
    std::FILE *out = std::tmpfile();
    const int status = RunProbe(out);
    std::rewind(out);
    ProbeRun run{status, {}};
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        run.lines.push_back(s);
    }
    std::fclose(out);
    return run;
}

class Probe : public ::testing::Test {
  protected:
    void SetUp() override {
        lowlevel::close();
        sim::world().reset();
    }
    void TearDown() override { lowlevel::close(); }
};

TEST_F(Probe, EveryChipAnswersAndOnlyReadsAreSent) {
    sim::world().attachInstrument();
    const ProbeRun run = probe();
    EXPECT_EQ(run.status, PROBE_ALL_ANSWERED);
    ASSERT_EQ(run.lines.size(), 8u);
    EXPECT_EQ(run.lines[0], "chip     index address answer read");
    EXPECT_EQ(run.lines[1], "DS4520   0     0xA0    ack    pins 0x1FF");
    EXPECT_EQ(run.lines[3].rfind("DS4520   3     0xA6    ack    pins ", 0), 0u);
    EXPECT_EQ(run.lines[4], "MCP4728  0     0xC0    ack    A    0  B    0  C    0  D    0");
    EXPECT_EQ(run.lines[6], "MCP4561  0     0x5C    ack    wiper 128  status 0x1F0");
    // Register pointers are set, nothing is written: every transaction either
    // reads at once or sets a pointer and reads after a repeated start. The
    // bus clear after the open comes first: a start and a stop, no byte.
    const std::string bus = sim::world().busText();
    EXPECT_EQ(bus.substr(0, 30), "S P S A0 F8 Sr A1 FF 01 P S A2");
    EXPECT_EQ(sim::world().openHandles(), 0) << "the probe leaves the instrument closed";
}

TEST_F(Probe, ASilentChipIsMarkedAndTheExitSaysSo) {
    sim::world().attachInstrument();
    sim::world().board().mcp4561(1).setAbsent(true);
    const ProbeRun run = probe();
    EXPECT_EQ(run.status, PROBE_SILENT_CHIP);
    ASSERT_EQ(run.lines.size(), 9u);
    EXPECT_EQ(run.lines[7], "MCP4561  1     0x5E    NACK   -");
    EXPECT_EQ(run.lines[8], "1 of 7 chips did not answer.");
}

TEST_F(Probe, NoInstrumentIsItsOwnExit) {
    sim::DeviceInfo other;
    other.description = "FT232R USB UART";
    sim::world().attach(other);
    const ProbeRun run = probe();
    EXPECT_EQ(run.status, PROBE_NO_INSTRUMENT);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0].rfind("No instrument found", 0), 0u);
}

} // namespace
