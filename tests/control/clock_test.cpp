// The clock source and the VCO bands.
#include "control/clock.h"
#include "control/panel_view.h"

#include "control_fixture.h"

#include <string>

namespace {

using ClockTest = ControlTest;
using Source = sim::InstrumentView::Source;

constexpr int kVcoGroup[] = {PANELMAIN_VCO_SEL, PANELMAIN_REF_CLK_NOTIF, PANELMAIN_VCO,
                             PANELMAIN_DECORATION_4};

// Calls set_clock as the panel would on a commit of the given control. The same callback is driven
// for the band list, the internal-VCO control and the external-clock control.
void commit(int control) {
    set_clock(panelHandle, control, EVENT_COMMIT, nullptr, 0, 0);
}

struct BandCase {
    int band;
    const char *reference;
};

// Expected reference text per band value. Bands 6 to 10 repeat the texts of bands 1 to 5, except
// band 9, whose lower bound is 1612MHz where band 4 has 1581MHz.
constexpr BandCase kBands[] = {
    {1, "618MHz - 756MHz"},    {2, "687MHz - 806MHz"},   {3, "1512MHz - 1718MHz"},
    {4, "1581MHz - 1731MHz"},  {5, "1718MHz - 2006MHz"}, {6, "618MHz - 756MHz"},
    {7, "687MHz - 806MHz"},    {8, "1512MHz - 1718MHz"}, {9, "1612MHz - 1731MHz"},
    {10, "1718MHz - 2006MHz"},
};

// Starting from bands 1, 6, 3 and 8 covers a band that pins, a band that frees the pin, and two
// that leave it alone, before each of the ten target bands.
TEST_F(ClockTest, EveryBandReachesTheInstrument) {
    commit(PANELMAIN_INT_VCO);
    // Every band after every other kind of band: the pin history must not matter.
    for (int from : {1, 6, 3, 8}) {
        for (const BandCase &c : kBands) {
            SCOPED_TRACE(testing::Message() << "band " << from << " then " << c.band);
            SetShown(PANELMAIN_VCO_SEL, from);
            commit(PANELMAIN_VCO_SEL);
            SetShown(PANELMAIN_VCO_SEL, c.band);
            commit(PANELMAIN_VCO_SEL);
            const sim::InstrumentView view = sim::world().view();
            EXPECT_EQ(view.source, Source::Vco);
            EXPECT_EQ(view.band, c.band);
            EXPECT_EQ(text(PANELMAIN_REF_CLK_NOTIF), c.reference);
        }
    }
}

// Band 1 is already shown when the internal VCO is committed, so pin 0 is pinned from the start.
// Each band outside 1, 2, 6 and 7 keeps it pinned, and 6 and 7 are each reached from band 1 so the
// release starts from the pinned state.
TEST_F(ClockTest, Bands1And2PinDevice0Pin0AndBands6And7FreeItFirst) {
    commit(PANELMAIN_INT_VCO); // band 1
    EXPECT_EQ(ds4520PinnedPin, 0);
    for (int band : {2, 3, 4, 5, 8, 9, 10}) {
        SetShown(PANELMAIN_VCO_SEL, band);
        commit(PANELMAIN_VCO_SEL);
        EXPECT_EQ(ds4520PinnedPin, 0) << band;
    }
    for (int band : {6, 7}) {
        SetShown(PANELMAIN_VCO_SEL, 1);
        commit(PANELMAIN_VCO_SEL);
        SetShown(PANELMAIN_VCO_SEL, band);
        commit(PANELMAIN_VCO_SEL);
        EXPECT_EQ(ds4520PinnedPin, DS4520_NO_PINNED_PIN) << band;
        // Freed means both that the pinned-pin record is cleared and that bit 0 of device 0's pins
        // reads low.
        EXPECT_EQ(sim::world().view().expanderPins[0] & 1, 0) << band;
    }
}

// The band is shown before the pulse count is read and the traces are cleared, so the traces hold
// only what the commit itself does.
TEST_F(ClockTest, ABandChangeIsOneBracketedBurstWithoutPausesOrReset) {
    commit(PANELMAIN_INT_VCO);
    SetShown(PANELMAIN_VCO_SEL, 4);
    const int pulses = sim::world().view().resetPulses;
    clearTraces();
    commit(PANELMAIN_VCO_SEL);
    for (const sim::Call &call : sim::world().calls())
        EXPECT_NE(call.text.rfind("Delay 0.02", 0), 0u) << call.text;
    const auto t = busTransactions();
    // Four is the minimum, the two opening and two closing writes; the band's own writes sit
    // between them.
    ASSERT_GE(t.size(), 4u);
    // Both ends of the burst are pinned down exactly: the same two addresses and register open it
    // with one value and close it with the other.
    EXPECT_EQ(t[0], (Transaction{0xA0, 0xF4, 0xFF}));
    EXPECT_EQ(t[1], (Transaction{0xA6, 0xF4, 0xFF}));
    EXPECT_EQ(t[t.size() - 2], (Transaction{0xA0, 0xF4, 0x00}));
    EXPECT_EQ(t[t.size() - 1], (Transaction{0xA6, 0xF4, 0x00}));
    EXPECT_EQ(sim::world().view().resetPulses, pulses);
}

TEST_F(ClockTest, ExternalClockHidesTheVcoGroupAndEndsWithAResetPulse) {
    SetShown(PANELMAIN_VCO_SEL, 3);
    commit(PANELMAIN_INT_VCO);
    for (int control : kVcoGroup)
        EXPECT_EQ(attribute(control, ATTR_VISIBLE), 1);
    const int pulses = sim::world().view().resetPulses;

    // The two clock controls must act as a pair, the VCO group must hide, one more reset pulse
    // must come, and focus must move to the data-rate display.
    commit(PANELMAIN_EXT_CLK);
    EXPECT_EQ(intValue(PANELMAIN_INT_VCO), 0);
    EXPECT_EQ(intValue(PANELMAIN_EXT_CLK), 1);
    for (int control : kVcoGroup)
        EXPECT_EQ(attribute(control, ATTR_VISIBLE), 0);
    const sim::InstrumentView view = sim::world().view();
    EXPECT_EQ(view.source, Source::External);
    EXPECT_EQ(view.resetPulses, pulses + 1);
    EXPECT_GE(view.lastResetWidth, 0.040);
    EXPECT_EQ(view.expanderPins[0] >> 7 & 1, 1); // the reset line is left high
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

TEST_F(ClockTest, ExternalClockLeavesTheBandPinsOfDevice0Alone) {
    commit(PANELMAIN_INT_VCO); // band 1 pins device 0 pin 0 and sets pin 2
    SetShown(PANELMAIN_VCO_SEL, 5);
    commit(PANELMAIN_VCO_SEL); // pin 3 high, pin 4 low
    // Pins 0, 2, 3 and 4 of device 0 give the mask 0x1D. Only these bits are compared, so the
    // external clock may change the others.
    constexpr int kBandPins = 1 << 0 | 1 << 2 | 1 << 3 | 1 << 4;
    const int before = sim::world().view().expanderPins[0] & kBandPins;
    commit(PANELMAIN_EXT_CLK);
    EXPECT_EQ(sim::world().view().expanderPins[0] & kBandPins, before);
    EXPECT_EQ(ds4520PinnedPin, 0);
}

// Bands 1 and 2 pin device 0 pin 0; device 3 pin 0 (the clock-path select) is
// another chip's pin and must still be driven low for the external clock.
TEST_F(ClockTest, ExternalClockAfterAPinningBandReachesTheInstrument) {
    // Each band is shown before the internal-VCO commit so that commit applies it and pins pin 0.
    // The external clock is then committed from that pinned state.
    for (int band : {1, 2}) {
        SetShown(PANELMAIN_VCO_SEL, band);
        commit(PANELMAIN_INT_VCO);
        ASSERT_EQ(ds4520PinnedPin, 0);
        commit(PANELMAIN_EXT_CLK);
        EXPECT_EQ(sim::world().view().source, Source::External) << band;
        EXPECT_EQ(sim::world().view().expanderPins[3] & 1, 0) << band;
        EXPECT_EQ(sim::world().view().expanderPins[0] & 1, 1) << band; // still pinned there
    }
}

// Two commits in a row with no change between them still give two pulses, so the reset does not
// depend on the source already being internal.
TEST_F(ClockTest, InternalVcoResetsTheGeneratorEveryTime) {
    const int pulses = sim::world().view().resetPulses;
    commit(PANELMAIN_INT_VCO);
    commit(PANELMAIN_INT_VCO);
    EXPECT_EQ(sim::world().view().resetPulses, pulses + 2);
}

// With connected at 0 the panel still follows every commit: the pair, the reference text for bands
// 9 and 4, the group's visibility and the focus. The bus trace stays empty.
TEST_F(ClockTest, DisconnectedCommitsChangeOnlyThePanel) {
    connected = 0;
    SetShown(PANELMAIN_VCO_SEL, 9);
    commit(PANELMAIN_INT_VCO);
    EXPECT_EQ(intValue(PANELMAIN_INT_VCO), 1);
    EXPECT_EQ(intValue(PANELMAIN_EXT_CLK), 0);
    EXPECT_EQ(text(PANELMAIN_REF_CLK_NOTIF), "1612MHz - 1731MHz");
    for (int control : kVcoGroup)
        EXPECT_EQ(attribute(control, ATTR_VISIBLE), 1);

    SetShown(PANELMAIN_VCO_SEL, 4);
    commit(PANELMAIN_VCO_SEL);
    EXPECT_EQ(text(PANELMAIN_REF_CLK_NOTIF), "1581MHz - 1731MHz");

    commit(PANELMAIN_EXT_CLK);
    EXPECT_EQ(intValue(PANELMAIN_EXT_CLK), 1);
    for (int control : kVcoGroup)
        EXPECT_EQ(attribute(control, ATTR_VISIBLE), 0);

    EXPECT_EQ(bus(), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

} // namespace
