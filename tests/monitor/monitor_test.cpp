// The connection monitor on the panel and the simulated USB: the status it
// shows, the connected flag, when it opens the instrument, and that it leaves
// no handle behind over many reconnects.
#include "app/callbacks.h"
#include "control/panel_view.h"
#include "chips/ds4520.h"
#include "chips/mcp4728.h"
#include "control/analog.h"
#include "control/connection.h"
#include "control/datarate.h"
#include "control/prbs.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/board.h"
#include "sim/ds4520_model.h"
#include "sim/generic_slave.h"
#include "sim/i2c_slave.h"
#include "sim/mcp4561_model.h"
#include "sim/mcp4728_model.h"
#include "sim/sim.h"
#include "tests/support/main_panel_fixture.h"
#include "tests/support/monitor_start.h"
#include "tests/support/power_cycles.h"
#include "tests/support/sim_traces.h"
#include "tests/support/ui_access.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"
#include "ui/wait_cursor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kGreen = 0x008000;
constexpr int kRed = 0x800000;
constexpr int kAmber = 0x806000;

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lowlevel::close();
        ResetWorldAndMonitor();
        ASSERT_GT(LoadFreshMainPanel(), 0);
        GetCtrlAttribute(panelHandle, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, &panelColour);
    }
    void TearDown() override { CloseMainPanel(); }

    static void tick(int event = EVENT_TIMER_TICK) { MonitorTick(event); }
    static std::string text(int control) { return CtrlText(control); }
    static int colour() { return StatusColour(); }
    void expectConnected() {
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED");
        EXPECT_EQ(colour(), kGreen);
    }
    void expectNotConnected() {
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB NOT CONNECTED");
        EXPECT_EQ(colour(), kRed);
    }

    int panelColour = -1;
    const std::vector<std::string> kPollOnly = {"CreateDeviceInfoList", "GetDeviceInfoList"};
};

TEST_F(MonitorTest, NoInstrumentKeepsThePanelDefault) {
    tick();
    tick();
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB NOT CONNECTED");
    EXPECT_EQ(colour(), panelColour);
    EXPECT_EQ(countCallsStartingWith("Open"), 0);
}

TEST_F(MonitorTest, InstrumentAttachedBeforeStartConnectsOnTheFirstTick) {
    sim::world().attachInstrument("SN-4242");
    tick();
    expectConnected();
    EXPECT_EQ(text(PANELMAIN_SERIAL_N), "SN-4242");
    // The re-apply has brought the instrument in line with the panel.
    EXPECT_FALSE(sim::world().busEvents().empty());
    EXPECT_EQ(sim::world().openHandles(), 1);
}

TEST_F(MonitorTest, SamePresenceTwiceMakesNoCallButTheEnumeration) {
    sim::world().attachInstrument();
    tick();
    clearTraces();
    tick();
    EXPECT_EQ(callTexts(), kPollOnly);
    expectConnected();
}

TEST_F(MonitorTest, UnplugThenReplugShowsBothChanges) {
    const int id = sim::world().attachInstrument();
    tick();
    EXPECT_EQ(text(PANELMAIN_SERIAL_N), "ZTX880Q-0001");
    sim::world().unplug(id);
    clearTraces();
    tick();
    expectNotConnected();
    EXPECT_EQ(text(PANELMAIN_SERIAL_N), ""); // no number of an instrument that is not there
    EXPECT_EQ(callTexts(), kPollOnly);       // nothing is closed or written on the way out
    clearTraces();
    tick();
    EXPECT_EQ(callTexts(), kPollOnly);

    sim::world().plug(id);
    clearTraces();
    tick();
    expectConnected();
    EXPECT_EQ(text(PANELMAIN_SERIAL_N), "ZTX880Q-0001");
    EXPECT_EQ(countCallsStartingWith("Open"), 1);
    EXPECT_FALSE(sim::world().busEvents().empty());
    EXPECT_EQ(sim::world().openHandles(), 1);
}

TEST_F(MonitorTest, FailedOpenIsRetriedOnEveryTick) {
    sim::world().attachInstrument();
    sim::world().failNext("SetBitMode", 3);
    for (int i = 0; i < 3; ++i) {
        clearTraces();
        tick();
        EXPECT_EQ(countCallsStartingWith("Open"), 1);
        expectNotConnected();
        EXPECT_EQ(text(PANELMAIN_SERIAL_N), "");       // no number for what is not connected
        EXPECT_TRUE(sim::world().busEvents().empty()); // no re-apply while not connected
    }
    tick();
    expectConnected();
    EXPECT_EQ(text(PANELMAIN_SERIAL_N), "ZTX880Q-0001");
    EXPECT_EQ(sim::world().openHandles(), 1);
}

TEST_F(MonitorTest, AnyEventPollsLikeATick) {
    sim::world().attachInstrument();
    tick(EVENT_COMMIT);
    expectConnected();
}

TEST_F(MonitorTest, ManyReconnectsLeaveAtMostOneHandleOpen) {
    const int id = sim::world().attachInstrument();
    for (int i = 0; i < 1000; ++i) {
        tick();
        sim::world().unplug(id);
        tick();
        sim::world().plug(id);
        clearTraces();
        ASSERT_LE(sim::world().openHandles(), 1);
    }
    tick();
    expectConnected();
    EXPECT_EQ(sim::world().openHandles(), 1);
}

// Unplugged and plugged back in between two ticks: the presence never changed
// at a tick, but the device we hold is not the one attached.
TEST_F(MonitorTest, ReplugBetweenTwoTicksReopensAndReapplies) {
    const int id = sim::world().attachInstrument();
    tick();
    sim::world().unplug(id);
    sim::world().plug(id);
    clearTraces();
    tick();
    expectConnected();
    EXPECT_EQ(countCallsStartingWith("Close"), 1);
    EXPECT_EQ(countCallsStartingWith("Open"), 1);
    EXPECT_FALSE(sim::world().busEvents().empty());
    EXPECT_EQ(sim::world().openHandles(), 1);
    clearTraces();
    tick();
    EXPECT_EQ(callTexts(), kPollOnly);
}

// A driver call that failed in the middle of the work leaves the instrument
// unsure: the next tick opens it afresh and re-applies.
TEST_F(MonitorTest, FailedCallDuringWorkIsRepairedByTheNextTick) {
    sim::world().attachInstrument();
    tick();
    sim::world().failNext("Write");
    mcp4728_dac_write(0, 3, 2047, 1);
    clearTraces();
    tick();
    expectConnected();
    EXPECT_EQ(countCallsStartingWith("Open"), 1);
    EXPECT_FALSE(sim::world().busEvents().empty());
}

// A write that does not land is shown in that same event, whatever the idle
// probes would find later; the panel keeps the user's value, and the tick that
// finds the chip answering again brings the instrument in line, so the value
// arrives. Cases: the board's supply off, one chip busy for one transaction.
TEST_F(MonitorTest, AWriteThatDidNotLandIsShownAtOnceAndArrivesOnTheReturn) {
    sim::world().attachInstrument();
    tick();
    expectConnected();
    const struct {
        const char *name;
        std::function<void(bool)> silence; // true: the chips stop answering
    } cases[] = {
        {"supply off", [](bool off) { sim::world().board().setPowered(!off); }},
        {"DAC 0 busy once", [](bool off) { sim::world().board().mcp4728(0).setAbsent(off); }},
    };
    float volts = 1.0f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        volts += 0.25f;
        c.silence(true);
        SetShown(PANELMAIN_D1, static_cast<double>(volts));
        CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED - NO RESPONSE");
        EXPECT_EQ(colour(), kAmber);
        EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::NoResponse);
        EXPECT_NE(CtrlToolTip(PANELMAIN_NOTIFY_USER).find("DAC 0 (C0h) did not acknowledge"),
                  std::string::npos)
            << CtrlToolTip(PANELMAIN_NOTIFY_USER);
        float shown = 0.0f;
        GetCtrlVal(panelHandle, PANELMAIN_D1, &shown);
        EXPECT_EQ(shown, volts) << "the panel keeps the user's value";
        tick();
        EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::NoResponse) << "still silent";

        c.silence(false);
        tick();
        expectConnected();
        EXPECT_NEAR(sim::world().view().dacVolts[0][3], 3.3 * DacCodeFromVolts(volts) / 4096, 1e-6);
        EXPECT_EQ(sim::world().view().divideRatio, 254) << "the whole panel, not only the value";
    }
}

// One chip that does not answer while the others do: named on the status's
// tooltip and once on stderr; probing it costs an address byte a tick, and the
// others are asked only now and then.
TEST_F(MonitorTest, OneSilentChipAmongAnsweringOnesIsNamedOnce) {
    sim::world().attachInstrument();
    tick();
    sim::world().board().mcp4561(1).setAbsent(true);
    testing::internal::CaptureStderr();
    CB_POT(panelHandle, PANELMAIN_AMP_2622, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::NoResponse);
    for (int i = 0; i < 3 * kIdleProbeTicks; ++i) {
        clearTraces();
        tick();
        EXPECT_EQ(sim::world().busText(true).substr(0, 7), "S 5E- P") << i;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "ztx880q: potentiometer 1 (5Eh) does not acknowledge while the other chips "
                    "answer\n");
    EXPECT_NE(CtrlToolTip(PANELMAIN_NOTIFY_USER).find("potentiometer 1 (5Eh) does not acknowledge"),
              std::string::npos);

    sim::world().board().mcp4561(1).setAbsent(false);
    tick();
    expectConnected();
    EXPECT_EQ(CtrlToolTip(PANELMAIN_NOTIFY_USER).find("potentiometer"), std::string::npos);
}

// Idle, a board that loses power is found by the looks: a DAC read back every
// 2.5 s, then asks of other chips; NO RESPONSE within 2.5 s. Its return is a
// reconnect: the next tick re-applies, and the instrument holds the panel again.
TEST_F(MonitorTest, PowerLostWhileIdleIsShownAndItsReturnReapplies) {
    sim::world().attachInstrument();
    tick();
    expectConnected();
    clearTraces();
    // Ticks without a probe make no call but the enumeration; every 4th asks.
    for (int i = 1; i <= 2 * kIdleProbeTicks; ++i) {
        clearTraces();
        tick();
        if (i % kIdleProbeTicks != 0) {
            EXPECT_EQ(callTexts(), kPollOnly) << i;
        } else {
            // One DAC's channel A read back: its status and upper byte.
            EXPECT_EQ(sim::world().busText(true).size(), std::string("S C1+ 00+ 10- P").size())
                << sim::world().busText(true);
        }
    }
    expectConnected();
    const sim::InstrumentView before = sim::world().view();

    sim::world().board().setPowered(false);
    int ticks = 0;
    while (text(PANELMAIN_NOTIFY_USER) != "USB CONNECTED - NO RESPONSE" && ticks < 20) {
        clearTraces();
        tick();
        ++ticks;
    }
    EXPECT_LE(ticks, 5) << "more than 2.5 s of 0.5 s ticks";
    EXPECT_EQ(colour(), kAmber);
    EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::NoResponse);
    // The tick that noticed read a DAC, then asked other chips, an address each.
    const std::string probes = sim::world().busText(true);
    EXPECT_EQ(probes.size(), std::string("S C1- FF+ FF- P").size() +
                                 (kProbesBeforeSilent - 1) * std::string(" S A0- P").size())
        << probes;

    // While there is no response every tick asks one chip.
    clearTraces();
    tick();
    EXPECT_EQ(sim::world().busText(true).size(), std::string("S A0- P").size());
    EXPECT_EQ(connected, 1);

    sim::world().board().setPowered(true);
    EXPECT_NE(sim::world().view().dacVolts[0][3], before.dacVolts[0][3]) << "back at power-up";
    tick();
    expectConnected();
    EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::Connected);
    const sim::InstrumentView after = sim::world().view();
    EXPECT_EQ(after.source, before.source);
    EXPECT_EQ(after.divideRatio, before.divideRatio);
    for (int c = 0; c < 2; ++c) {
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(after.dacVolts[c][ch], before.dacVolts[c][ch]) << c << ch;
        EXPECT_EQ(after.wiper[c], before.wiper[c]) << c;
    }
}

// A dropout of the board's supply of any length, at any phase of the idle
// looks (the table: tests/support/power_cycles.h).
TEST_F(MonitorTest, APowerCycleOfAnyLengthIsFoundWhileIdle) {
    sim::world().attachInstrument();
    SetShown(PANELMAIN_D1, 2.0);
    SetShown(PANELMAIN_VBIAS, 1.0);
    tick();
    expectConnected();
    ExpectPowerCyclesFoundWhileIdle(sim::world().board());
}

// A board powered only after the bridge is on USB gets the connect's settings
// once it answers: its first answer is a reconnect.
TEST_F(MonitorTest, BoardPoweredLateGetsTheSettingsOnceItAnswers) {
    sim::world().attachInstrument();
    sim::world().board().setPowered(false);
    SetShown(PANELMAIN_D1, 2.0);
    tick();
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED - NO RESPONSE");
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::NoResponse);
    sim::world().board().setPowered(true);
    EXPECT_EQ(sim::world().view().source, sim::InstrumentView::Source::Unknown);
    tick();
    expectConnected();
    const sim::InstrumentView view = sim::world().view();
    EXPECT_EQ(view.source, sim::InstrumentView::Source::External);
    EXPECT_EQ(view.divideRatio, 254);
    EXPECT_NEAR(view.dacVolts[0][3], 3.3 * 2482 / 4096, 1e-3);
    EXPECT_EQ(view.resetPulses, 1);
}

TEST_F(MonitorTest, UnpoweredBoardShowsNoResponseRightAfterTheConnect) {
    sim::world().attachInstrument();
    for (sim::I2cSlave *chip : sim::world().board().slaves())
        chip->setAbsent(true);
    tick();
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED - NO RESPONSE");
    EXPECT_EQ(colour(), kAmber);
}

// The output switches and the pattern ring hold what the instrument holds (a
// reconnect reads them back): while it cannot take a change they are dimmed,
// a user's click or key there changes nothing and sends nothing, the keyboard
// focus does not stay on them, and they are usable again once it answers.
TEST_F(MonitorTest, HeldControlsAreDimmedWhileTheInstrumentCannotTakeAChange) {
    DisplayPanel(panelHandle);
    QApplication::setActiveWindow(PanelWindow(panelHandle));
    QApplication::processEvents();
    const int id = sim::world().attachInstrument();
    tick();
    expectConnected();
    const int kSwitches[] = {PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF, PANELMAIN_2622_ON_OFF};
    auto button = [](int control) {
        return qobject_cast<QAbstractButton *>(CtrlWidget(panelHandle, control));
    };
    QComboBox *ring = CtrlRing(panelHandle, PANELMAIN_PRBS_SEL);
    ASSERT_NE(ring, nullptr);
    auto dimmed = [](int control) {
        int d = -1;
        GetCtrlAttribute(panelHandle, control, ATTR_DIMMED, &d);
        return d;
    };
    auto pattern = [] {
        int p = 0;
        GetCtrlVal(panelHandle, PANELMAIN_PRBS_SEL, &p);
        return p;
    };

    struct Away {
        const char *name;
        const char *why; // on the held controls' tooltips
        int focus;       // where the user was when the instrument went
        std::function<void()> leave, back;
    };
    const Away ways[] = {
        {"unplugged", "no instrument is connected", PANELMAIN_2611_ON_OFF,
         [id] { sim::world().unplug(id); }, [id] { sim::world().plug(id); }},
        {"board without power", "board does not answer", PANELMAIN_PRBS_SEL,
         [] { sim::world().board().setPowered(false); },
         [] { sim::world().board().setPowered(true); }},
    };
    for (const Away &away : ways) {
        SCOPED_TRACE(away.name);
        ASSERT_EQ(ShownConnectionStatus(), ConnectionStatus::Connected);
        for (int control : {PANELMAIN_2633_ON_OFF, PANELMAIN_PRBS_SEL}) {
            EXPECT_EQ(dimmed(control), 0);
            EXPECT_EQ(CtrlToolTip(control).find(away.why), std::string::npos);
        }
        SetActiveCtrl(panelHandle, away.focus);
        ASSERT_EQ(GetActiveCtrl(panelHandle), away.focus);
        const sim::InstrumentView before = sim::world().view();
        away.leave();
        for (int i = 0;
             i < 2 * kIdleProbeTicks && ShownConnectionStatus() == ConnectionStatus::Connected; ++i)
            tick();
        ASSERT_NE(ShownConnectionStatus(), ConnectionStatus::Connected);
        for (int control : {PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF, PANELMAIN_2622_ON_OFF,
                            PANELMAIN_PRBS_SEL}) {
            EXPECT_EQ(dimmed(control), 1) << control;
            EXPECT_NE(CtrlToolTip(control).find(away.why), std::string::npos) << control;
        }
        EXPECT_EQ(CtrlToolTip(PANELMAIN_PRBS_SEL).find("The PRBS pattern the generator sends") !=
                      std::string::npos,
                  true)
            << "its own tooltip stays below the reason";
        // The focus went on to a control a user can work, not nowhere, and
        // tabbing through the whole panel never rests on a dimmed one.
        const auto focusIsFine = [&] {
            QWidget *focus = QApplication::focusWidget();
            if (focus == nullptr || !focus->isEnabled()) return false;
            for (int control : {PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF, PANELMAIN_2622_ON_OFF,
                                PANELMAIN_PRBS_SEL}) {
                QWidget *w = CtrlWidget(panelHandle, control);
                if (w == focus || w->isAncestorOf(focus)) return false;
            }
            return true;
        };
        EXPECT_TRUE(focusIsFine());
        for (int i = 0; i < 40 && focusIsFine(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_TRUE(focusIsFine()) << "after " << i + 1 << " tabs";
        }

        // Clicks and keys on them change nothing and send nothing.
        clearTraces();
        int values[3] = {};
        for (int i = 0; i < 3; ++i) {
            GetCtrlVal(panelHandle, kSwitches[i], &values[i]);
            QTest::mouseClick(button(kSwitches[i]), Qt::LeftButton);
            QTest::keyClick(button(kSwitches[i]), Qt::Key_Space);
        }
        const int shownPattern = pattern();
        QTest::mouseClick(ring, Qt::LeftButton);
        QTest::keyClick(ring, Qt::Key_Down);
        QTest::keyClick(ring, Qt::Key_Up);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no list opened";
        for (int i = 0; i < 3; ++i) {
            int v = -1;
            GetCtrlVal(panelHandle, kSwitches[i], &v);
            EXPECT_EQ(v, values[i]) << kSwitches[i];
        }
        EXPECT_EQ(pattern(), shownPattern);
        EXPECT_TRUE(callTexts().empty()) << callTexts().front();

        // Back: usable, their own tooltips, and showing what the instrument holds.
        away.back();
        tick();
        expectConnected();
        for (int control : {PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF, PANELMAIN_2622_ON_OFF,
                            PANELMAIN_PRBS_SEL}) {
            EXPECT_EQ(dimmed(control), 0) << control;
            EXPECT_EQ(CtrlToolTip(control).find(away.why), std::string::npos) << control;
        }
        EXPECT_EQ(CtrlToolTip(PANELMAIN_2622_ON_OFF), "Switch Data Output 2 on or off");
        const sim::InstrumentView now = sim::world().view();
        EXPECT_EQ(now.output2622, before.output2622);
        int shown2622 = -1;
        GetCtrlVal(panelHandle, PANELMAIN_2622_ON_OFF, &shown2622);
        EXPECT_EQ(shown2622 == 1, now.output2622);
        EXPECT_EQ(pattern() == kPrbs15, now.prbsPattern == 15);

        // And a click reaches the instrument again.
        QTest::mouseClick(button(PANELMAIN_2622_ON_OFF), Qt::LeftButton);
        EXPECT_NE(sim::world().view().output2622, now.output2622);
        ring->setFocus();
        QTest::keyClick(ring, pattern() == kPrbs15 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_NE(sim::world().view().prbsPattern, now.prbsPattern);
    }
}

// Sees, at every start condition on the bus, whether the wait cursor is up.
class CursorWitness : public sim::GenericSlave {
  public:
    CursorWitness() : GenericSlave(0x90) {}
    int startsWithCursor = 0;
    int startsWithout = 0;

  protected:
    void started(bool repeated, std::uint64_t t) override {
        (GetWaitCursorDepth() > 0 ? startsWithCursor : startsWithout) += 1;
        GenericSlave::started(repeated, t);
    }
};

TEST_F(MonitorTest, WaitCursorCoversTheReapplyAndNothingElse) {
    CursorWitness witness;
    sim::world().addSlave(&witness);
    sim::world().attachInstrument();
    tick();
    EXPECT_GT(witness.startsWithCursor, 20);
    EXPECT_EQ(witness.startsWithout, 0);
    EXPECT_EQ(GetWaitCursorDepth(), 0);
    // A preset apply (here the one that adds the first preset) is covered too.
    const int before = witness.startsWithCursor;
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "first");
    program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_GT(witness.startsWithCursor, before + 8);
    EXPECT_EQ(witness.startsWithout, 0);
    EXPECT_EQ(GetWaitCursorDepth(), 0);
    mcp4728_dac_write(0, 3, 2047, 1); // a single write is quick: no cursor
    EXPECT_EQ(witness.startsWithout, 1);
    sim::world().removeSlave(&witness);
}

// Held by another program: in use, not a fault. Shown in dark amber, told on
// stderr once, and tried again at a falling rate rather than on every tick.
TEST_F(MonitorTest, AnInstrumentHeldElsewhereIsInUseAndRetriedWithoutAStorm) {
    constexpr int kDarkAmber = 0x7A4A00;
    const int id = sim::world().attachInstrument();
    sim::world().holdElsewhere(id, true);
    testing::internal::CaptureStderr();
    constexpr int kTicks = 100; // 50 s of the panel's timer
    for (int i = 0; i < kTicks; ++i)
        tick();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB IN USE");
    EXPECT_EQ(colour(), kDarkAmber);
    EXPECT_EQ(text(PANELMAIN_SERIAL_N), "");
    const int opens = countCallsStartingWith("Open");
    EXPECT_GE(opens, 5);  // still tried, every 8 s at the longest
    EXPECT_LE(opens, 10); // not 100
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find("in use by another program"), std::string::npos) << told;

    // Let go: taken up at the next tick, as the list shows it free.
    sim::world().holdElsewhere(id, false);
    tick();
    expectConnected();

    // Held again later (after an unplug): told again, once.
    sim::world().unplug(id);
    tick();
    sim::world().plug(id);
    sim::world().holdElsewhere(id, true);
    testing::internal::CaptureStderr();
    tick();
    tick();
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB IN USE");
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << again;
}

} // namespace
