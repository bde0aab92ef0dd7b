// The PRBS pattern, the generator reset and the debug check box.
#include "control/prbs.h"
#include "control/panel_view.h"

#include "control_fixture.h"

namespace {

using PrbsTest = ControlTest;

// Ring value 1 gives PRBS7 with bit 8 of expander 1 high, and 2 gives PRBS15 with it low. The
// third case goes back to 1, so a change in each direction is checked. Unlike the divider, the
// focus stays on the pattern ring.
TEST_F(PrbsTest, PatternRingSetsThePatternLine) {
    const struct {
        int ring;
        int pattern;
        int pin8;
    } cases[] = {{1, 7, 1}, {2, 15, 0}, {1, 7, 1}};
    for (const auto &c : cases) {
        SetShown(PANELMAIN_PRBS_SEL, c.ring);
        SetActiveCtrl(panelHandle, PANELMAIN_PRBS_SEL);
        prbs_sel(panelHandle, PANELMAIN_PRBS_SEL, EVENT_COMMIT, nullptr, 0, 0);
        const sim::InstrumentView view = sim::world().view();
        EXPECT_EQ(view.prbsPattern, c.pattern);
        EXPECT_EQ(view.expanderPins[1] >> 8 & 1, c.pin8);
        EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_PRBS_SEL);
    }
}

// PRBS15 is sent while connected; the ring is then moved to 1 offline, which writes nothing. The
// re-apply on connect does not send that choice: the generator keeps PRBS15 and the ring is set
// back to 2.
TEST_F(PrbsTest, PatternChosenWhileDisconnectedIsNotSentLater) {
    SetShown(PANELMAIN_PRBS_SEL, 2);
    prbs_sel(panelHandle, PANELMAIN_PRBS_SEL, EVENT_COMMIT, nullptr, 0, 0);
    connected = 0;
    clearTraces();
    SetShown(PANELMAIN_PRBS_SEL, 1);
    prbs_sel(panelHandle, PANELMAIN_PRBS_SEL, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(bus(), "");
    connected = 1;
    ReapplyOnConnect();
    EXPECT_EQ(sim::world().view().prbsPattern, 15);
    EXPECT_EQ(intValue(PANELMAIN_PRBS_SEL), 2); // the ring now shows what the generator runs
}

// The pulse count rises by exactly one, the width is at least 0.040 in the view's units, and bit 7
// of expander 0 is high again afterwards.
TEST_F(PrbsTest, ResetGivesOneLongLowPulse) {
    const int pulses = sim::world().view().resetPulses;
    prbs_reset(panelHandle, PANELMAIN_PRBS_RESET_2, EVENT_COMMIT, nullptr, 0, 0);
    const sim::InstrumentView view = sim::world().view();
    EXPECT_EQ(view.resetPulses, pulses + 1);
    EXPECT_GE(view.lastResetWidth, 0.040);
    EXPECT_EQ(view.expanderPins[0] >> 7 & 1, 1);
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

TEST_F(PrbsTest, ResetWhileDisconnectedOnlyMovesTheFocus) {
    connected = 0;
    SetActiveCtrl(panelHandle, PANELMAIN_D1);
    // Panel and control are passed as 0, yet the focus on panelHandle is still expected to move.
    prbs_reset(0, 0, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

TEST_F(PrbsTest, DebugCheckBoxOnlySetsTheFlag) {
    for (int on : {1, 0}) {
        SetShown(PANELMAIN_CHECKBOX_DEBUG, on);
        CB_Debug(panelHandle, PANELMAIN_CHECKBOX_DEBUG, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(debugFlag, on);
    }
    EXPECT_EQ(bus(), "");
}

} // namespace
