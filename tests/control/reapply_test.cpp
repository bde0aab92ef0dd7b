// A connect brings the freshly opened instrument in line with the panel.
#include "control/analog.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "control/clock.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control_fixture.h"
#include "sim/board.h"
#include "sim/ds4520_model.h"
#include "tests/support/ui_access.h"

#include <QCheckBox>
#include <QComboBox>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(const Transaction &t) {
    std::string s;
    for (std::uint8_t b : t) {
        char byte[4];
        std::snprintf(byte, sizeof byte, s.empty() ? "%02X" : " %02X", b);
        s += byte;
    }
    return s;
}

// Expander traffic folds into one "X<device>" per run (the EEPROM brackets stay
// visible); DAC and potentiometer writes are kept byte for byte.
std::vector<std::string> busOutline() {
    std::vector<std::string> out;
    for (const Transaction &t : busTransactions()) {
        if (t.empty()) continue;
        const int address = t[0] & 0xFE;
        std::string label;
        if (address == 0xA0 || address == 0xA2 || address == 0xA6) {
            label = t.size() >= 2 && t[1] == 0xF4 && (t[0] & 1) == 0
                        ? hex(t)
                        : "X" + std::to_string((address - 0xA0) / 2);
            if (!out.empty() && out.back() == label && label[0] == 'X') continue;
        } else {
            label = hex(t);
        }
        out.push_back(label);
    }
    return out;
}

std::string dacWrite(int address, int command, float volts) {
    const int code = DacCodeFromVolts(volts);
    return hex({static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(command),
                static_cast<std::uint8_t>(0x10 | code >> 8), static_cast<std::uint8_t>(code)});
}

class ReapplyTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        // Two presets, the second selected; a fixed ratio and the internal VCO.
        connected = 0;
        for (int k = 0; k < 2; ++k) {
            SetShown(PANELMAIN_D1, 0.3 + k);
            SetShown(PANELMAIN_D2, 0.4 + k);
            SetShown(PANELMAIN_C1, 0.5 + k);
            SetShown(PANELMAIN_C2, 0.6 + k);
            SetShown(PANELMAIN_PHS3_2633, 0.7 + k);
            SetShown(PANELMAIN_PHS4_2611, 0.8 + k);
            SetShown(PANELMAIN_AMP1_2633, 0.9 + k);
            SetShown(PANELMAIN_AMP_2622, 0.55 + k);
            SetShown(PANELMAIN_VBIAS, 2.0 + k);
            SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, k ? "fast" : "slow");
            program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
        }
        SetShown(PANELMAIN_DIV_RING, 100);
        divider(panelHandle, PANELMAIN_CHECKBOX_3, EVENT_COMMIT, nullptr, 0, 0);
        SetShown(PANELMAIN_VCO_SEL, 7);
        set_clock(panelHandle, PANELMAIN_INT_VCO, EVENT_COMMIT, nullptr, 0, 0);
        // The fixture opened the instrument itself, so the monitor has not seen
        // it yet: the next tick finds it and connects.
        lowlevel::close();
        clearTraces();
    }
};

TEST_F(ReapplyTest, AConnectSendsDividerClockAndSelectedPresetInThatOrder) {
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    ASSERT_EQ(connected, 1);

    const std::vector<std::string> expected = {
        "X1", // the shown mode's ratio (Pattern, 254) on the divider port
        "A0 F4 FF",
        "A6 F4 FF",
        "X3",
        "X0", // band 7, as the panel shows
        "A0 F4 00",
        "A6 F4 00",
        dacWrite(0xC0, 0x46, 1.3f),
        dacWrite(0xC0, 0x44, 1.4f),
        dacWrite(0xC2, 0x44, 1.5f),
        dacWrite(0xC2, 0x42, 1.6f),
        dacWrite(0xC0, 0x40, 1.7f),
        dacWrite(0xC0, 0x42, 1.8f),
        dacWrite(0xC2, 0x46, 1.9f),
        dacWrite(0xC2, 0x40, 3.0f),
        "5C 00 9F", // AMP_2611 at its default
        "5E 00 " + hex({static_cast<std::uint8_t>(WiperStepFromVolts(1.55f))}),
        "X0", // the one generator reset
        "X3", // then the output stages and the pattern are read back
        "X1",
    };
    EXPECT_EQ(busOutline(), expected);
}

// The re-apply restores the user's choices: the clock source and band, the
// sync mode, the values; nothing on the panel moves, and the generator is
// reset once.
TEST_F(ReapplyTest, AfterAConnectTheInstrumentHoldsWhatThePanelShows) {
    SetActiveCtrl(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY);
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED");
    EXPECT_EQ(intValue(PANELMAIN_CHECKBOX_1), 0);
    EXPECT_EQ(intValue(PANELMAIN_CHECKBOX_3), 1);
    EXPECT_EQ(intValue(PANELMAIN_EXT_CLK), 0);
    EXPECT_EQ(intValue(PANELMAIN_INT_VCO), 1);
    EXPECT_EQ(intValue(PANELMAIN_VCO_SEL), 7);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "fast");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_ADD_EDIT_FREQUENCY) << "a tick took the focus";

    const sim::InstrumentView view = sim::world().view();
    EXPECT_EQ(view.source, sim::InstrumentView::Source::Vco);
    EXPECT_EQ(view.band, 7);
    EXPECT_EQ(view.divideRatio, 254);
    EXPECT_EQ(view.resetPulses, 1);
    const struct {
        int control, chip, channel;
    } dacs[] = {
        {PANELMAIN_PHS3_2633, 0, 0}, {PANELMAIN_PHS4_2611, 0, 1}, {PANELMAIN_D2, 0, 2},
        {PANELMAIN_D1, 0, 3},        {PANELMAIN_VBIAS, 1, 0},     {PANELMAIN_C2, 1, 1},
        {PANELMAIN_C1, 1, 2},        {PANELMAIN_AMP1_2633, 1, 3},
    };
    for (const auto &d : dacs)
        EXPECT_NEAR(view.dacVolts[d.chip][d.channel],
                    3.3 * DacCodeFromVolts(value(d.control)) / 4096, 1e-3)
            << d.control;
    EXPECT_EQ(view.wiper[0], WiperStepFromVolts(value(PANELMAIN_AMP_2611)));
    EXPECT_EQ(view.wiper[1], WiperStepFromVolts(value(PANELMAIN_AMP_2622)));
}

// Each shown sync mode and clock choice comes back as it was; a panel with no
// source chosen yet (first start) gets the external clock.
TEST_F(ReapplyTest, EverySyncModeAndClockChoiceIsRestored) {
    const struct {
        int mode;   // the divider check box on
        int ratio;  // on the instrument afterwards
        int source; // 0 none chosen, else INT_VCO or EXT_CLK
        int band;
        sim::InstrumentView::Source expected;
    } cases[] = {
        {kDivideByRing, 100, PANELMAIN_INT_VCO, 1, sim::InstrumentView::Source::Vco},
        {kDivideForEyeDiagram, 252, PANELMAIN_INT_VCO, 10, sim::InstrumentView::Source::Vco},
        {kDivideForPattern, 254, PANELMAIN_EXT_CLK, 2, sim::InstrumentView::Source::External},
        {kDivideForEyeDiagram, 252, 0, 4, sim::InstrumentView::Source::External},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " source " << c.source);
        sim::world().reset();
        sim::world().attachInstrument();
        connected = 0;
        ds4520PinnedPin = DS4520_NO_PINNED_PIN;
        for (int box : {kDivideByRing, kDivideForEyeDiagram, kDivideForPattern})
            SetShown(box, box == c.mode ? 1 : 0);
        SetShown(PANELMAIN_VCO_SEL, c.band);
        SetShown(PANELMAIN_INT_VCO, c.source == PANELMAIN_INT_VCO ? 1 : 0);
        SetShown(PANELMAIN_EXT_CLK, c.source == PANELMAIN_EXT_CLK ? 1 : 0);
        CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        ASSERT_EQ(connected, 1);
        const sim::InstrumentView view = sim::world().view();
        EXPECT_EQ(view.divideRatio, c.ratio);
        EXPECT_EQ(view.source, c.expected);
        if (c.expected == sim::InstrumentView::Source::Vco) {
            EXPECT_EQ(view.band, c.band);
        }
        EXPECT_EQ(view.resetPulses, 1);
        EXPECT_EQ(intValue(c.mode), 1);
        EXPECT_EQ(intValue(PANELMAIN_EXT_CLK),
                  c.expected == sim::InstrumentView::Source::External ? 1 : 0);
        EXPECT_EQ(attribute(PANELMAIN_VCO_SEL, ATTR_VISIBLE),
                  c.expected == sim::InstrumentView::Source::Vco ? 1 : 0);
        lowlevel::close();
    }
}

// The stages and the pattern are not sent on connect; the panel takes over what
// the instrument holds (left there by an earlier session), and it is only read.
TEST_F(ReapplyTest, AfterAConnectThePanelShowsTheStagesAndPatternTheInstrumentHolds) {
    const struct {
        bool on2622, on2611, on2633;
        int pattern; // 7 or 15
    } cases[] = {{false, true, true, 15}, {true, false, false, 7}, {false, false, true, 7}};
    for (const auto &c : cases) {
        // The instrument's state, set through the driver as another session would.
        connect();
        DS4520_IO_write(3, 4, c.on2622 ? DS4520_HIGH : DS4520_LOW);
        DS4520_IO_write(3, 5, c.on2611 ? DS4520_HIGH : DS4520_LOW);
        DS4520_IO_write(3, 6, c.on2633 ? DS4520_HIGH : DS4520_LOW);
        DS4520_IO_write(1, 8, c.pattern == 15 ? DS4520_LOW : DS4520_HIGH);
        lowlevel::close();
        connected = 0;
        // The panel says the opposite, dimming included.
        const struct {
            int sw;
            bool on;
            std::vector<int> stage;
        } switches[] = {
            {PANELMAIN_2622_ON_OFF,
             c.on2622,
             {PANELMAIN_D1, PANELMAIN_D2, PANELMAIN_C1, PANELMAIN_C2, PANELMAIN_AMP_2622}},
            {PANELMAIN_2611_ON_OFF, c.on2611, {PANELMAIN_PHS4_2611, PANELMAIN_AMP_2611}},
            {PANELMAIN_2633_ON_OFF, c.on2633, {PANELMAIN_PHS3_2633, PANELMAIN_AMP1_2633}},
        };
        for (const auto &sw : switches) {
            SetShown(sw.sw, sw.on ? 0 : 1);
            for (int id : sw.stage)
                SetCtrlAttribute(panelHandle, id, ATTR_DIMMED, sw.on ? 1 : 0);
        }
        SetShown(PANELMAIN_PRBS_SEL, c.pattern == 15 ? 1 : 2);
        const sim::InstrumentView before = sim::world().view();
        clearTraces();

        CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        ASSERT_EQ(connected, 1);

        // What the user sees on the widgets.
        for (const auto &sw : switches) {
            auto *box = qobject_cast<QCheckBox *>(CtrlWidget(panelHandle, sw.sw));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->isChecked(), sw.on) << sw.sw;
            for (int id : sw.stage)
                EXPECT_EQ(CtrlWidget(panelHandle, id)->isEnabled(), sw.on) << id;
        }
        EXPECT_EQ(CtrlRing(panelHandle, PANELMAIN_PRBS_SEL)->currentText().toStdString(),
                  c.pattern == 15 ? "PRBS15" : "PRBS7");

        // The instrument kept its state, and the re-apply ended with reads only.
        const sim::InstrumentView after = sim::world().view();
        EXPECT_EQ(after.output2622, c.on2622);
        EXPECT_EQ(after.output2611, c.on2611);
        EXPECT_EQ(after.output2633, c.on2633);
        EXPECT_EQ(after.prbsPattern, c.pattern);
        EXPECT_EQ(after.expanderPins[3] & 0x170, before.expanderPins[3] & 0x170);
        const std::vector<Transaction> all = busTransactions();
        ASSERT_GE(all.size(), 4u);
        std::vector<std::string> last;
        for (auto t = all.end() - 4; t != all.end(); ++t)
            last.push_back(hex(*t));
        const auto status3 = static_cast<std::uint8_t>(after.expanderPins[3] & 0xFF);
        const auto status1 = static_cast<std::uint8_t>(after.expanderPins[1] >> 8 & 1);
        EXPECT_EQ(last, (std::vector<std::string>{"A6 F8", hex({0xA7, status3}), "A2 F9",
                                                  hex({0xA3, status1})}));
    }
}

// Expanders that do not answer (a board without power) give no levels: the
// panel keeps what it showed rather than take the pull-ups for "all on, PRBS7".
TEST_F(ReapplyTest, ExpandersThatDoNotAnswerLeaveTheSwitchesAndPatternAsShown) {
    sim::world().board().ds4520(1).setAbsent(true);
    sim::world().board().ds4520(3).setAbsent(true);
    SetShown(PANELMAIN_2622_ON_OFF, 0);
    SetShown(PANELMAIN_2611_ON_OFF, 1);
    SetShown(PANELMAIN_2633_ON_OFF, 0);
    SetCtrlAttribute(panelHandle, PANELMAIN_D1, ATTR_DIMMED, 1);
    SetShown(PANELMAIN_PRBS_SEL, 2);
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    ASSERT_EQ(connected, 1);
    EXPECT_EQ(intValue(PANELMAIN_2622_ON_OFF), 0);
    EXPECT_EQ(intValue(PANELMAIN_2611_ON_OFF), 1);
    EXPECT_EQ(intValue(PANELMAIN_2633_ON_OFF), 0);
    EXPECT_EQ(attribute(PANELMAIN_D1, ATTR_DIMMED), 1);
    EXPECT_EQ(intValue(PANELMAIN_PRBS_SEL), 2);
}

// With no preset selected the instrument gets every analog control as the
// panel shows it, at the first connect and at any later one.
TEST_F(ReapplyTest, AConnectWithAnEmptyListSendsThePanelsAnalogValues) {
    presets.Clear();
    ShowPresetList();
    int count = -1;
    GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &count);
    ASSERT_EQ(count, 0);
    SetShown(PANELMAIN_D1, 2.0);
    SetShown(PANELMAIN_AMP_2622, 0.9);
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    ASSERT_EQ(connected, 1);
    const sim::InstrumentView view = sim::world().view();
    EXPECT_NEAR(view.dacVolts[0][3], 3.3 * DacCodeFromVolts(2.0f) / 4096, 1e-3);
    EXPECT_NEAR(view.dacVolts[1][0], 3.3 * DacCodeFromVolts(value(PANELMAIN_VBIAS)) / 4096, 1e-3);
    EXPECT_EQ(view.wiper[1], WiperStepFromVolts(0.9f));
    EXPECT_EQ(view.wiper[0], WiperStepFromVolts(value(PANELMAIN_AMP_2611)));
    EXPECT_EQ(view.resetPulses, 1);
    EXPECT_EQ(presets.current, 0);
}

} // namespace
