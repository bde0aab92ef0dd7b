// The link on the real USB path: a replug between two polls, a bridge that
// stops answering, a single failed transfer, lost samples. Each ends with the
// instrument in line with the panel within two ticks, and no panel action
// waits long on a bridge that is gone or wedged.
#include "tests/platform/link_fixture.h"
#include "control/panel_view.h"
#include "control/presets.h"

#include "chips/ds4520.h"
#include "chips/mcp4728.h"
#include "control/analog.h"
#include "control/clock.h"
#include "control/divider.h"
#include "sim/bridge.h"
#include "tests/platform/connect_sequence.h"
#include "tests/support/power_cycles.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {


// Transfers a connect with its re-apply makes, roughly: the points below fall
// in the open, the divider, the clock sequence and the preset.
constexpr int kConnectPoints[] = {12, 40, 400, 1500, 2600, 3900, 5000};

// The tick that connects, with the fault at transfer n; then the next tick.
TEST_F(LinkPath, FastReplugIsNoticedOnTheNextTickWhereverItFalls) {
    for (int n : kConnectPoints) {
        SCOPED_TRACE(n);
        const int id = usbemu::attachInstrument();
        usbemu::atTransfer(n, [id] {
            usbemu::unplug(id);
            usbemu::plug(id); // back before the next poll: a fresh board
        });
        tick();
        EXPECT_EQ(status(), "USB CONNECTED"); // never absent at a tick
        tick();
        expectGreenAndInLine(id);
        TearDown();
        SetUp();
    }
}

// One failed USB transfer anywhere in a connect (an IO error: the device stays
// attached, a chip may be left mid-byte by the cut transaction): the ticks
// after it open the bridge afresh, clear the bus and bring the instrument in
// line, and the status ends green. The points sample the open, the divider's
// status read and writes, the clock run, the analog values and the read-back.
TEST_F(LinkPath, AConnectCutByAFailedTransferEndsInLine) {
    const int points[] = {3, 12, 60, 110, 118, 120, 122, 125, 130, 160, 200, 260, 400,
                          900, 1500, 2600, 3900, 4600, 5000, 5400};
    for (int n : points) {
        SCOPED_TRACE(n);
        const int id = usbemu::attachInstrument();
        usbemu::failTransfer(id, n);
        tick(); // connects, and the transfer fails
        tick(); // opens afresh: the first transaction is answered
        expectGreenAndInLine(id);
        TearDown();
        SetUp();
    }
}

TEST_F(LinkPath, FastReplugBetweenTwoTicksReopensAndReapplies) {
    const int id = usbemu::attachInstrument();
    tick();
    ASSERT_EQ(connected, 1);
    const std::uint8_t before = usbemu::address(id);
    usbemu::unplug(id);
    usbemu::plug(id);
    ASSERT_NE(usbemu::address(id), before);
    tick();
    EXPECT_EQ(status(), "USB CONNECTED");
    expectInLine(id);
    EXPECT_EQ(usbemu::openHandles(), 1);

    // Steady again: the next tick enumerates and nothing more.
    usbemu::clearCounters();
    tick();
    EXPECT_EQ(usbemu::counters().total(), 0);
}

TEST_F(LinkPath, SingleFailedTransferIsRepairedByTheNextTick) {
    for (int n : kConnectPoints) {
        SCOPED_TRACE(n);
        const int id = usbemu::attachInstrument();
        usbemu::failTransfer(id, n);
        tick();
        tick();
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(status(), "USB CONNECTED");
        expectInLine(id);
        EXPECT_EQ(usbemu::openHandles(), 1);
        TearDown();
        SetUp();
    }
}

// The user's clock, sync mode and values survive every way back of the
// instrument on the real USB path: a replug, a failed transfer, a board powered
// late, a board that lost power and got it back. Internal VCO band 7, Eye
// Diagram, no preset in the list, Delay 1 at 2.0 V.
TEST_F(LinkPath, TheUsersStateSurvivesEveryWayBack) {
    const int id = usbemu::attachInstrument();
    tick();
    ASSERT_EQ(connected, 1);
    program_frequency(panelHandle, PANELMAIN_DELBUT, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(presets.last, -1);
    SetShown(PANELMAIN_VCO_SEL, 7);
    set_clock(panelHandle, PANELMAIN_INT_VCO, EVENT_COMMIT, nullptr, 0, 0);
    divider(panelHandle, PANELMAIN_CHECKBOX_2, EVENT_COMMIT, nullptr, 0, 0);
    SetShown(PANELMAIN_D1, 2.0);
    CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);

    sim::Board &board = usbemu::board(id);
    const struct {
        const char *name;
        std::function<void()> glitch;
    } ways[] = {
        {"replug",
         [id] {
             usbemu::unplug(id);
             usbemu::plug(id);
         }},
        {"failed transfer",
         [id] {
             usbemu::failTransfer(id, 5);
             CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
         }},
        {"board powered late",
         [id, &board] {
             board.setPowered(false);
             usbemu::unplug(id);
             usbemu::plug(id);
             tick();
             EXPECT_EQ(status(), "USB CONNECTED - NO RESPONSE");
             tick();
             board.setPowered(true);
         }},
        {"board power lost and back",
         [&board] {
             board.setPowered(false);
             int ticks = 0;
             while (ShownConnectionStatus() != ConnectionStatus::NoResponse && ticks < 20) {
                 tick();
                 ++ticks;
             }
             EXPECT_LE(ticks, 5);
             board.setPowered(true);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        settle();
        const int pulses = board.view(sim::now()).resetPulses;
        way.glitch();
        tick();
        EXPECT_EQ(status(), "USB CONNECTED");
        settle();
        const sim::InstrumentView view = board.view(sim::now());
        EXPECT_EQ(view.source, sim::InstrumentView::Source::Vco);
        EXPECT_EQ(view.band, 7);
        EXPECT_EQ(view.divideRatio, 252);
        EXPECT_NEAR(view.dacVolts[0][3], 3.3 * DacCodeFromVolts(2.0f) / 4096, 1e-3);
        EXPECT_LE(view.resetPulses - pulses, 1);
        EXPECT_EQ(usbemu::openHandles(), 1);
    }
}

// Bands 1 and 2 pin expander 0 pin 0; the external clock afterwards still
// drives expander 3 pin 0 low.
TEST_F(LinkPath, ExternalClockAfterBand1ReachesTheInstrument) {
    const int id = usbemu::attachInstrument();
    tick();
    SetShown(PANELMAIN_VCO_SEL, 1);
    set_clock(panelHandle, PANELMAIN_INT_VCO, EVENT_COMMIT, nullptr, 0, 0);
    set_clock(panelHandle, PANELMAIN_EXT_CLK, EVENT_COMMIT, nullptr, 0, 0);
    settle();
    const sim::InstrumentView view = usbemu::board(id).view(sim::now());
    EXPECT_EQ(view.source, sim::InstrumentView::Source::External);
    EXPECT_EQ(view.expanderPins[3] & 1, 0);
}

TEST_F(LinkPath, WedgedBridgeCostsLessThanASecondPerActionAndIsShown) {
    const int id = usbemu::attachInstrument();
    tick();
    ASSERT_EQ(connected, 1);

    usbemu::wedge(id, true);
    EXPECT_LT(timed([] {
                  SetShown(PANELMAIN_D1, 2.0);
                  CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
              }),
              1.0);
    EXPECT_LT(timed([] { applyPreset(); }), 1.0);
    EXPECT_LT(timed([] { tick(); }), 1.0);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(status(), "USB NOT CONNECTED");
    EXPECT_EQ(statusColour(), kRed);
    EXPECT_LT(timed([] { tick(); }), 1.0); // retried each tick, each bounded

    usbemu::wedge(id, false);
    tick();
    EXPECT_EQ(status(), "USB CONNECTED");
    expectInLine(id);
}

TEST_F(LinkPath, WedgeDuringAConnectIsBoundedAndRecovers) {
    for (int n : kConnectPoints) {
        SCOPED_TRACE(n);
        const int id = usbemu::attachInstrument();
        usbemu::atTransfer(n, [id] { usbemu::wedge(id, true); });
        EXPECT_LT(timed([] { tick(); }), 1.0);
        EXPECT_LT(timed([] { tick(); }), 1.0);
        EXPECT_EQ(status(), "USB NOT CONNECTED");
        usbemu::wedge(id, false);
        tick();
        EXPECT_EQ(status(), "USB CONNECTED");
        expectInLine(id);
        TearDown();
        SetUp();
    }
}

// A device gone in the middle of the work costs no waiting: no pauses on its
// failed pin reads, no transfer timeouts.
TEST_F(LinkPath, UnplugDuringWorkCostsNoMoreThanTheWorkItself) {
    int id = usbemu::attachInstrument();
    const double fullConnect = timed([] { tick(); });
    const double fullPreset = timed([] { applyPreset(); });
    for (int n : {40, 1500, 3900}) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        id = usbemu::attachInstrument();
        usbemu::atTransfer(n, [id] { usbemu::unplug(id); });
        EXPECT_LE(timed([] { tick(); }), fullConnect + 0.1);
        tick();
        EXPECT_EQ(status(), "USB NOT CONNECTED");
    }
    for (int n : {10, 700, 1800}) {
        SCOPED_TRACE(n);
        usbemu::plug(id);
        tick();
        ASSERT_EQ(connected, 1);
        usbemu::atTransfer(n, [id] { usbemu::unplug(id); });
        EXPECT_LE(timed([] { applyPreset(); }), fullPreset + 0.1);
        tick();
        EXPECT_EQ(status(), "USB NOT CONNECTED");
    }
}

// A dropout of the board's supply while the bridge stays on USB, of any
// length and at any phase of the idle looks, on the real USB path (the table:
// tests/support/power_cycles.h).
TEST_F(LinkPath, APowerCycleOfAnyLengthIsFoundWhileIdle) {
    const int id = usbemu::attachInstrument();
    tick();
    ASSERT_EQ(status(), "USB CONNECTED");
    ExpectPowerCyclesFoundWhileIdle(usbemu::board(id));
}

// Samples the chip never delivered (a lost packet) must not stay counted as
// owed: the count would creep up to its limit and every later write fail.
TEST_F(LinkPath, LostSamplesDoNotStopTheBus) {
    const int id = usbemu::attachInstrument();
    tick();
    ASSERT_EQ(connected, 1);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        usbemu::loseSamples(id, 62);
        applyPreset();
    }
    SetShown(PANELMAIN_D1, 0.5);
    CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
    settle();
    EXPECT_NEAR(usbemu::board(id).view(sim::now()).dacVolts[0][3],
                3.3 * DacCodeFromVolts(0.5f) / 4096, 1e-3);
    EXPECT_EQ(usbemu::chip(id).timeouts, 0);
    EXPECT_LE(usbemu::chip(id).toHostPeak, 124u);
}

// The masks and latch bytes the real path leaves out change nothing: the
// bridge's pins go through the same levels, in the same order, and every pin
// read answers the same, as on the D2XX simulator where every call reaches the
// bridge. A full connect with its re-apply, then a preset apply.
TEST(Waveform, SkippedRequestsChangeNothingOnThePins) {
    FILE *ref = popen(ZTX_REFERENCE_PROGRAM " panel", "r");
    ASSERT_NE(ref, nullptr);
    std::map<std::string, std::string> expected;
    std::string line;
    for (int c; (c = std::fgetc(ref)) != EOF;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        const auto space = line.find(' ');
        expected[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        line.clear();
    }
    ASSERT_EQ(pclose(ref), 0);
    ASSERT_EQ(expected["connected"], "1");

    usbemu::reset();
    lowlevel::close();
    DWORD n = 0;
    FT_CreateDeviceInfoList(&n);
    connected = 0;
    const int id = usbemu::attachInstrument();
    usbemu::bridge(id).restartVcd(sim::now());
    usbemu::bridge(id).bus()->decoder().clearEvents();
    ASSERT_EQ(runPanelSequence(), 1);
    const std::string pins = pinSequence(usbemu::bridge(id).vcd().text(sim::now()));
    EXPECT_GT(pins.size(), 3u * 4500);
    EXPECT_EQ(pins, expected["pins"]);
    EXPECT_EQ(hexText(usbemu::chip(id).pinReads), expected["reads"]);
    EXPECT_EQ(busTraffic(usbemu::bridge(id).bus()->decoder().events()), expected["bus"]);
    connected = 0;
    lowlevel::close();
    DiscardPanel(panelHandle);
    panelHandle = -1;
}

} // namespace
