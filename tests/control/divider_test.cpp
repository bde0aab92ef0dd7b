// The sync-output divider.
#include "control/divider.h"
#include "control/panel_view.h"

#include "control_fixture.h"

namespace {

using DividerTest = ControlTest;

// One commit on control while the ring shows ring; port is the byte expected on expander 1's low
// eight bits, and checked is the one sync-mode box expected on afterwards.
struct DividerCase {
    int control;
    int ring;
    int port;
    int checked; // the one check box left on
};

TEST_F(DividerTest, WritesHalfTheRatioAndKeepsOneCheckBoxOn) {
    // The ring's value is halved onto the port. 512 wraps to 0x00, which the check below reads as
    // ratio 512, and 510 gives 0xFF. Boxes 2 and 3 ignore the ring's 100 and send 0x7E (ratio 252)
    // and 0x7F (ratio 254); box 1 uses it, so 100 gives 0x32.
    constexpr DividerCase cases[] = {
        {PANELMAIN_DIV_RING, 512, 0x00, PANELMAIN_CHECKBOX_1},
        {PANELMAIN_DIV_RING, 2, 0x01, PANELMAIN_CHECKBOX_1},
        {PANELMAIN_DIV_RING, 510, 0xFF, PANELMAIN_CHECKBOX_1},
        {PANELMAIN_CHECKBOX_2, 100, 0x7E, PANELMAIN_CHECKBOX_2},
        {PANELMAIN_CHECKBOX_3, 100, 0x7F, PANELMAIN_CHECKBOX_3},
        {PANELMAIN_CHECKBOX_3, 100, 0x7F, PANELMAIN_CHECKBOX_3}, // already on: stays on
        {PANELMAIN_CHECKBOX_1, 100, 0x32, PANELMAIN_CHECKBOX_1},
    };
    for (const DividerCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.control << " ring " << c.ring);
        SetShown(PANELMAIN_DIV_RING, c.ring);
        SetActiveCtrl(panelHandle, c.control);
        divider(panelHandle, c.control, EVENT_COMMIT, nullptr, 0, 0);
        const sim::InstrumentView view = sim::world().view();
        EXPECT_EQ(view.expanderPins[1] & 0xFF, c.port);
        EXPECT_EQ(view.divideRatio, c.port == 0 ? 512 : 2 * c.port);
        for (int box : {PANELMAIN_CHECKBOX_1, PANELMAIN_CHECKBOX_2, PANELMAIN_CHECKBOX_3})
            EXPECT_EQ(intValue(box), box == c.checked ? 1 : 0) << box;
        // Choosing a fixed ratio leaves the ring's shown value as it was.
        EXPECT_EQ(intValue(PANELMAIN_DIV_RING), c.ring);
        EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
    }
}

// Bit 8 of expander 1 carries the pattern line. Writing the divider byte must leave it at the
// level set just before, checked for both levels.
TEST_F(DividerTest, PortWriteLeavesThePatternLineAlone) {
    for (int pattern : {DS4520_LOW, DS4520_HIGH}) {
        DS4520_IO_write(1, 8, pattern);
        SetShown(PANELMAIN_DIV_RING, 2);
        divider(panelHandle, PANELMAIN_DIV_RING, EVENT_VAL_CHANGED, nullptr, 0, 0);
        EXPECT_EQ(sim::world().view().expanderPins[1] >> 8 & 1, pattern);
    }
}

// Even offline the three boxes stay exclusive, and the focus still moves.
TEST_F(DividerTest, WhileDisconnectedOnlyTheCheckBoxesChange) {
    connected = 0;
    divider(panelHandle, PANELMAIN_CHECKBOX_2, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(intValue(PANELMAIN_CHECKBOX_1), 0);
    EXPECT_EQ(intValue(PANELMAIN_CHECKBOX_2), 1);
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

} // namespace
