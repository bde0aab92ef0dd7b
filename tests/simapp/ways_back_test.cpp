// The four ways the instrument comes back (a replug, a failed transfer, a board
// powered late, a board that lost power and got it back), on the simulator,
// driven through the real widgets of the panel and of the simulator's window.
// Each time the instrument ends holding what the panel shows, with at most one
// generator reset. The test prints the table of what the instrument held
// before, right after the glitch, and after the next tick(s).
#include "app/callbacks.h"
#include "control/settings_model.h"
#include "control/analog.h"
#include "control/connection.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "simapp/simulator_window.h"
#include "tests/support/monitor_start.h"
#include "tests/support/ui_access.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

using Source = sim::InstrumentView::Source;

std::string describe(const sim::InstrumentView &v) {
    char text[160];
    const std::string clock = v.source == Source::Vco        ? "VCO band " + std::to_string(v.band)
                              : v.source == Source::External ? std::string("external")
                                                             : std::string("not set");
    std::snprintf(text, sizeof text, "%s%s, sync /%d, D1 %.3f V, C2 %.3f V, wipers %d/%d",
                  v.boardPowered ? "" : "(unpowered) ", clock.c_str(), v.divideRatio,
                  v.dacVolts[0][3], v.dacVolts[1][1], v.wiper[0], v.wiper[1]);
    return text;
}

class WaysBack : public ::testing::Test {
  public:
    void SetUp() override {
        ResetWorldAndMonitor();
        instrument_ = sim::AttachSimulatedUsb();
        ResetSettingsModel();
        SetCallbackTable(ProgramCallbacks());
        panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
        ASSERT_GT(panelHandle, 0);
        DisplayPanel(panelHandle);
        window_ = std::make_unique<sim::SimulatorWindow>(instrument_);
        window_->show();
        QApplication::processEvents();
        tick();
        ASSERT_EQ(ShownConnectionStatus(), ConnectionStatus::Connected);
    }
    void TearDown() override {
        window_.reset();
        connected = 0;
        lowlevel::close();
        DiscardPanel(panelHandle);
        panelHandle = -1;
    }

    void tick() {
        CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        window_->refresh();
    }
    static void click(int control) {
        auto *button = qobject_cast<QAbstractButton *>(CtrlWidget(panelHandle, control));
        ASSERT_NE(button, nullptr) << control;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void typeInto(int control, const char *typed) {
        QDoubleSpinBox *display = CtrlDisplay(panelHandle, control);
        display->setFocus();
        display->selectAll();
        QTest::keyClick(display, Qt::Key_Delete);
        QTest::keyClicks(display, typed);
        QTest::keyClick(display, Qt::Key_Return);
    }
    void pullOrPlug() { QTest::mouseClick(window_->plugButton(), Qt::LeftButton); }
    // On the box's indicator: a check box takes a click on its indicator or text only.
    void switchBoardPower() {
        QCheckBox *box = window_->boardPowerSwitch();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    // The user's state, by hand: the internal VCO on band 7, Eye Diagram sync,
    // no preset in the list, Delay 1 at 2.0 V (1.9 V after the failed transfer)
    // and Duty Cycle- at 1.1 V.
    void chooseByHand() {
        click(PANELMAIN_INT_VCO);
        QComboBox *bands = CtrlRing(panelHandle, PANELMAIN_VCO_SEL);
        bands->setFocus();
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(bands, Qt::Key_Down);
        click(PANELMAIN_CHECKBOX_2);
        typeInto(PANELMAIN_D1, "2.0");
        typeInto(PANELMAIN_C2, "1.1");
    }

    void expectHoldsThePanel(const sim::InstrumentView &v) {
        EXPECT_TRUE(v.boardPowered);
        EXPECT_EQ(v.source, Source::Vco);
        EXPECT_EQ(v.band, 7);
        EXPECT_EQ(v.divideRatio, 252);
        float d1 = 0, c2 = 0, amp2611 = 0, amp2622 = 0;
        GetCtrlVal(panelHandle, PANELMAIN_D1, &d1);
        GetCtrlVal(panelHandle, PANELMAIN_C2, &c2);
        EXPECT_NEAR(v.dacVolts[0][3], 3.3 * DacCodeFromVolts(d1) / 4096, 1e-3);
        EXPECT_NEAR(v.dacVolts[1][1], 3.3 * DacCodeFromVolts(c2) / 4096, 1e-3);
        GetCtrlVal(panelHandle, PANELMAIN_AMP_2611, &amp2611);
        GetCtrlVal(panelHandle, PANELMAIN_AMP_2622, &amp2622);
        EXPECT_EQ(v.wiper[0], WiperStepFromVolts(amp2611));
        EXPECT_EQ(v.wiper[1], WiperStepFromVolts(amp2622));
        // The panel still shows the user's choices.
        int vco = 0, band = 0, eye = 0;
        GetCtrlVal(panelHandle, PANELMAIN_INT_VCO, &vco);
        GetCtrlVal(panelHandle, PANELMAIN_VCO_SEL, &band);
        GetCtrlVal(panelHandle, PANELMAIN_CHECKBOX_2, &eye);
        EXPECT_EQ(vco, 1);
        EXPECT_EQ(band, 7);
        EXPECT_EQ(eye, 1);
    }

    int instrument_ = -1;
    std::unique_ptr<sim::SimulatorWindow> window_;
};

struct Way {
    const char *name;
    std::function<void(WaysBack &)> glitch; // what happens to the instrument
    std::function<void(WaysBack &)> back;   // what brings it back, if anything
};

TEST_F(WaysBack, TheInstrumentEndsHoldingThePanelAfterEachWayBack) {
    chooseByHand();
    const sim::InstrumentView chosen = sim::world().view();
    expectHoldsThePanel(chosen);

    const Way ways[] = {
        {"replug (between two ticks)",
         [](WaysBack &t) {
             t.pullOrPlug();
             t.pullOrPlug();
         },
         nullptr},
        {"failed transfer (during a slide commit)",
         [](WaysBack &) {
             sim::world().failNext("Write");
             typeInto(PANELMAIN_D1, "1.9"); // the write of this commit fails
         },
         nullptr},
        {"board powered late (replug, supply off)",
         [](WaysBack &t) {
             t.switchBoardPower();
             t.pullOrPlug();
             t.tick();
             t.pullOrPlug();
             t.tick(); // connects into the void
             EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::NoResponse);
             t.tick();
         },
         [](WaysBack &t) { t.switchBoardPower(); }},
        {"board power lost and back (idle)",
         [](WaysBack &t) {
             t.switchBoardPower();
             int ticks = 0;
             while (ShownConnectionStatus() != ConnectionStatus::NoResponse && ticks < 20) {
                 t.tick();
                 ++ticks;
             }
             EXPECT_LE(ticks, 5) << "NO RESPONSE later than 2.5 s";
             std::printf("    (NO RESPONSE shown after %d ticks, %.1f s)\n", ticks, ticks * 0.5);
         },
         [](WaysBack &t) { t.switchBoardPower(); }},
    };

    std::printf("\n| way back | before | back, before the re-apply | after the next tick | resets |\n"
                "|---|---|---|---|---:|\n");
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        const sim::InstrumentView before = sim::world().view();
        way.glitch(*this);
        if (way.back) way.back(*this);
        const sim::InstrumentView glitched = sim::world().view();
        tick();
        EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::Connected);
        EXPECT_EQ(connected, 1);
        const sim::InstrumentView after = sim::world().view();
        expectHoldsThePanel(after);
        EXPECT_LE(after.resetPulses - before.resetPulses, 1);
        std::printf("| %s | %s | %s | %s | %d |\n", way.name, describe(before).c_str(),
                    describe(glitched).c_str(), describe(after).c_str(),
                    after.resetPulses - before.resetPulses);
        // The next tick leaves it as it is.
        tick();
        EXPECT_EQ(sim::world().view().resetPulses, after.resetPulses);
    }
    std::fflush(stdout);
}

} // namespace
