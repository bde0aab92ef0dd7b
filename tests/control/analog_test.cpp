// The DAC channels, the amplitude potentiometers and the output switches.
#include "control/analog.h"
#include "control/panel_view.h"
#include "control/presets.h"
#include "control/controls.h"

#include "control_fixture.h"

#include <cmath>
#include <limits>

namespace {

// Non-finite inputs, used to check which end of its range each conversion picks for them.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ConversionCase {
    float volts;
    int code;
};

// The cases fit volts × 4096 / 3.3 truncated: 0.5 V gives 620.6, so 620, and 0.0008 V gives 0.99,
// so 0. Because 1.65f is just below 1.65, it gives 2047, not 2048. 3.3 V and above give 4095;
// negatives and NaN give 0.
TEST(DacCodeFromVolts, TruncatesTowardZeroAndStaysInTwelveBits) {
    constexpr ConversionCase cases[] = {
        {0.0f, 0},     {0.0008f, 0}, {0.001f, 1},  {0.5f, 620},   {1.0f, 1241},
        {1.65f, 2047}, {3.0f, 3723}, {3.3f, 4095}, {3.31f, 4095}, {100.0f, 4095},
        {-0.5f, 0},    {-7.0f, 0},   {kNaN, 0},    {kInf, 4095},  {-kInf, 0},
    };
    // Streaming the volts into the failure message names the case that failed.
    for (const auto &c : cases)
        EXPECT_EQ(DacCodeFromVolts(c.volts), c.code) << c.volts;
}

// The cases fit 256 − volts × 256 / 3.3 truncated; for example, 1.0 V gives 178.4, so 178. 0.0 V
// would give 256 and stays at 255. Values outside 0 to 3.3 V, NaN and both infinities also give
// 255, while 3.3 V gives 0.
TEST(WiperStepFromVolts, FallsWithTheValueAndNeverReachesStep256) {
    constexpr ConversionCase cases[] = {
        {0.32f, 231}, {0.5f, 217}, {1.0f, 178}, {1.2f, 162},  {1.25f, 159}, {1.65f, 128},
        {1.7f, 124},  {0.0f, 255}, {3.3f, 0},   {3.29f, 0},   {3.28f, 1},   {-1.0f, 255},
        {7.0f, 255},  {kNaN, 255}, {kInf, 255}, {-kInf, 255},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WiperStepFromVolts(c.volts), c.code) << c.volts;
}

// One DAC control: the preset column it stores into, the chip and channel it drives, and the bus
// text expected at 1.65 V.
struct DacRoute {
    int control;
    PresetColumn column;
    int chip;
    int channel;
    // Code 2047 goes out as 17 FF after command 40h | channel << 1.
    const char *bytesFor1V65; // the Multi-Write of code 2047
};

// Every control of the family, each to its own chip, channel and column.
constexpr DacRoute kDacRoutes[] = {
    {PANELMAIN_PHS3_2633, COL_PHS3_2633, 0, 0, "S C0 40 17 FF P"},
    {PANELMAIN_PHS4_2611, COL_PHS4_2611, 0, 1, "S C0 42 17 FF P"},
    {PANELMAIN_D2, COL_D2, 0, 2, "S C0 44 17 FF P"},
    {PANELMAIN_D1, COL_D1, 0, 3, "S C0 46 17 FF P"},
    {PANELMAIN_VBIAS, COL_VBIAS, 1, 0, "S C2 40 17 FF P"},
    {PANELMAIN_C2, COL_C2, 1, 1, "S C2 42 17 FF P"},
    {PANELMAIN_C1, COL_C1, 1, 2, "S C2 44 17 FF P"},
    {PANELMAIN_AMP1_2633, COL_AMP1_2633, 1, 3, "S C2 46 17 FF P"},
};

using AnalogTest = ControlTest;

// With preset 3 current, the value lands in row 3 of the control's column. The volts check allows
// for 2047 being one code below mid-scale: 1.6492 V against 1.65.
TEST_F(AnalogTest, EachDacControlStoresItsColumnAndWritesItsChannel) {
    presets.current = 3;
    for (const DacRoute &r : kDacRoutes) {
        SCOPED_TRACE(r.bytesFor1V65);
        clearTraces();
        SetShown(r.control, 1.65);
        CB_DAC(panelHandle, r.control, EVENT_VAL_CHANGED, nullptr, 0, 0);
        EXPECT_EQ(presets.values[r.column][3], 1.65f);
        EXPECT_EQ(bus(), r.bytesFor1V65);
        EXPECT_NEAR(sim::world().view().dacVolts[r.chip][r.channel], 3.3 * 2047 / 4096, 1e-3);
    }
}

// These values sit at the truncation edge: 0.0008 V sends code 0, 0.001 V sends code 1, and 3.3 V
// sends the top code FFFh.
TEST_F(AnalogTest, DacCodesTruncateOnTheWayToTheChip) {
    const struct {
        double volts;
        const char *bytes;
    } cases[] = {{0.0008, "S C0 46 10 00 P"}, {0.001, "S C0 46 10 01 P"}, {3.3, "S C0 46 1F FF P"}};
    for (const auto &c : cases) {
        clearTraces();
        SetShown(PANELMAIN_D1, c.volts);
        CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(bus(), c.bytes) << c.volts;
    }
}

// With connected at 0, the callbacks still store into the preset columns but put nothing on the
// bus.
TEST_F(AnalogTest, WhileDisconnectedOnlyThePresetColumnChanges) {
    connected = 0;
    SetShown(PANELMAIN_D1, 2.0);
    CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
    SetShown(PANELMAIN_AMP_2622, 1.0);
    CB_POT(panelHandle, PANELMAIN_AMP_2622, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(presets.values[COL_D1][0], 2.0f);
    EXPECT_EQ(presets.values[COL_AMP_2622][0], 1.0f);
    EXPECT_EQ(bus(), "");
}

// 3.295 + 0.01 passes 3.3, so the control is set to 3.3 (code 4095). 0.004 − 0.01 falls below 0,
// so it is set to 0 and sent to chip 1 channel 2 as 44h 10 00.
TEST_F(AnalogTest, WheelBeyondALimitAppliesTheLimit) {
    SetShown(PANELMAIN_D1, 3.295);
    CB_DAC(panelHandle, PANELMAIN_D1, EVENT_MOUSE_WHEEL_SCROLL, nullptr, MOUSE_WHEEL_SCROLL_UP, 0);
    EXPECT_EQ(value(PANELMAIN_D1), 3.3f);
    EXPECT_EQ(bus(), "S C0 46 1F FF P");

    clearTraces();
    SetShown(PANELMAIN_C1, 0.004);
    CB_DAC(panelHandle, PANELMAIN_C1, EVENT_MOUSE_WHEEL_SCROLL, nullptr, MOUSE_WHEEL_SCROLL_DOWN,
           0);
    EXPECT_EQ(value(PANELMAIN_C1), 0.0f);
    EXPECT_EQ(bus(), "S C2 44 10 00 P");
}

// Potentiometer 1 answers at 5E, and the wiper byte is WiperStepFromVolts of the value; for
// example, 0.5 V gives 217 = D9h.
TEST_F(AnalogTest, Amp2622StoresItsColumnAndSetsPotentiometer1) {
    const struct {
        double volts;
        const char *bytes;
        int wiper;
    } cases[] = {
        {1.65, "S 5E 00 80 P", 128}, {0.5, "S 5E 00 D9 P", 217}, {1.7, "S 5E 00 7C P", 124}};
    for (const auto &c : cases) {
        clearTraces();
        SetShown(PANELMAIN_AMP_2622, c.volts);
        CB_POT(panelHandle, PANELMAIN_AMP_2622, EVENT_VAL_CHANGED, nullptr, 0, 0);
        EXPECT_EQ(presets.values[COL_AMP_2622][0], static_cast<float>(c.volts));
        EXPECT_EQ(bus(), c.bytes) << c.volts;
        EXPECT_EQ(sim::world().view().wiper[1], c.wiper);
    }
}

// The callback sends the value the control shows, its default 1.25 V, and leaves the 0.7 in the
// column untouched.
TEST_F(AnalogTest, Amp2611IsPanelWideAndSetsPotentiometer0) {
    presets.values[COL_AMP_2611][0] = 0.7f;
    CB_POT(panelHandle, PANELMAIN_AMP_2611, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(bus(), "S 5C 00 9F P"); // the default 1.25 gives step 159
    EXPECT_EQ(presets.values[COL_AMP_2611][0], 0.7f);
}

// A wheel notch steps the control by 0.01 V and sends it; no notch sends the
// value again; the main panel is meant whatever panel is passed.
TEST_F(AnalogTest, WheelOnAnAnalogControlStepsAndApplies) {
    // Each case starts from 1.0 V shown. For the DAC, up gives 1.01 V, so 1253 = 4E5h, and down
    // gives 0.99 V, so 1228 = 4CCh. The pot's step moves the other way: 1.01 V gives 177 and 0.99
    // V gives 179.
    const struct {
        CtrlCallbackPtr callback;
        int control;
        int panel;
        int action;
        float shown;
        const char *bytes;
    } cases[] = {
        {CB_DAC, PANELMAIN_D1, panelHandle, MOUSE_WHEEL_SCROLL_UP, 1.01f,
         "S C0 46 14 E5 P"}, // 1253
        {CB_DAC, PANELMAIN_D1, panelHandle, MOUSE_WHEEL_SCROLL_DOWN, 0.99f, "S C0 46 14 CC P"},
        {CB_DAC, PANELMAIN_D1, panelHandle, 0, 1.0f, "S C0 46 14 D9 P"}, // 1241, applied again
        {CB_DAC, PANELMAIN_D1, 0, MOUSE_WHEEL_SCROLL_UP, 1.01f, "S C0 46 14 E5 P"},
        {CB_POT, PANELMAIN_AMP_2622, panelHandle, MOUSE_WHEEL_SCROLL_UP, 1.01f,
         "S 5E 00 B1 P"}, // step 177
        {CB_POT, PANELMAIN_AMP_2622, panelHandle, MOUSE_WHEEL_SCROLL_DOWN, 0.99f,
         "S 5E 00 B3 P"},                                                   // step 179
        {CB_POT, PANELMAIN_AMP_2622, panelHandle, 0, 1.0f, "S 5E 00 B2 P"}, // 178
        {CB_POT, PANELMAIN_AMP_2622, 0, MOUSE_WHEEL_SCROLL_UP, 1.01f, "S 5E 00 B1 P"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "control " << c.control << " action " << c.action << " panel " << c.panel);
        clearTraces();
        SetShown(c.control, 1.0);
        c.callback(c.panel, c.control, EVENT_MOUSE_WHEEL_SCROLL, nullptr, c.action, 0);
        if (c.callback == CB_DAC) {
            EXPECT_EQ(value(c.control), c.shown);
        } else {
            EXPECT_NEAR(value(c.control), c.shown, 1e-6); // the volts of a wiper step
        }
        // The control's row names the column the callback stored into, checked here in row 0.
        const InstrumentControl *row = FindInstrumentControl(c.control);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(presets.values[row->column][0], value(c.control));
        EXPECT_EQ(bus(), c.bytes);
        // The wiper must match the conversion of what the control shows after the step.
        if (c.control == PANELMAIN_AMP_2622) {
            EXPECT_EQ(sim::world().view().wiper[1], WiperStepFromVolts(value(c.control)));
        }
    }
}

// An output switch, the controls it dims while off, and a pointer to the view's flag for the stage
// it switches.
struct OutputCase {
    int sw;
    std::vector<int> dependents;
    bool sim::InstrumentView::*output;
};

const OutputCase kOutputs[] = {
    {PANELMAIN_2633_ON_OFF,
     {PANELMAIN_PHS3_2633, PANELMAIN_AMP1_2633},
     &sim::InstrumentView::output2633},
    {PANELMAIN_2611_ON_OFF,
     {PANELMAIN_PHS4_2611, PANELMAIN_AMP_2611},
     &sim::InstrumentView::output2611},
    {PANELMAIN_2622_ON_OFF,
     {PANELMAIN_D1, PANELMAIN_D2, PANELMAIN_C1, PANELMAIN_C2, PANELMAIN_AMP_2622},
     &sim::InstrumentView::output2622},
};

TEST_F(AnalogTest, OutputSwitchesDimTheirControlsAndSwitchTheirStage) {
    for (const OutputCase &c : kOutputs) {
        // Going on, off and on again checks both directions, and that switching back on undims the
        // controls.
        for (int on : {1, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "switch " << c.sw << " on " << on);
            SetShown(c.sw, on);
            CB_IO(panelHandle, c.sw, EVENT_COMMIT, nullptr, 0, 0);
            for (int dependent : c.dependents)
                EXPECT_EQ(attribute(dependent, ATTR_DIMMED), !on);
            EXPECT_EQ(sim::world().view().*c.output, on == 1);
        }
    }
}

// The 2633 switch writes chip A6 between F4 FF and F4 00, the shadowing off and on pair, with no
// 0.02 s pause. The 2622 switch takes the settled form instead: two pauses and no F4 write to A6.
TEST_F(AnalogTest, Output2622UsesTheSettledWriteTheOthersTheFastBracket) {
    const auto pauses = [] {
        int n = 0;
        for (const sim::Call &call : sim::world().calls())
            n += call.text == "Delay 0.02";
        return n;
    };
    CB_IO(panelHandle, PANELMAIN_2633_ON_OFF, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(pauses(), 0);
    // Only transactions to A6 are kept, so the first and last ones must be the bracket.
    const auto bracket = busTransactionsTo({0xA6});
    ASSERT_GE(bracket.size(), 2u);
    EXPECT_EQ(bracket.front(), (Transaction{0xA6, 0xF4, 0xFF}));
    EXPECT_EQ(bracket.back(), (Transaction{0xA6, 0xF4, 0x00}));

    clearTraces();
    CB_IO(panelHandle, PANELMAIN_2622_ON_OFF, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(pauses(), 2);
    for (const Transaction &t : busTransactions())
        EXPECT_FALSE(t.size() >= 2 && t[0] == 0xA6 && t[1] == 0xF4) << "no EEPROM bracket";
}

// Closed and unplugged, the switches still dim and undim their controls, and nothing reaches the
// bus.
TEST_F(AnalogTest, OutputSwitchesOnlyDimWhileTheInstrumentIsAbsent) {
    connected = 0;
    lowlevel::close();
    sim::world().unplug(sim::world().instrumentId());
    clearTraces();
    for (const OutputCase &c : kOutputs) {
        SetShown(c.sw, 0);
        CB_IO(panelHandle, c.sw, EVENT_COMMIT, nullptr, 0, 0);
        for (int dependent : c.dependents)
            EXPECT_EQ(attribute(dependent, ATTR_DIMMED), 1);
        SetShown(c.sw, 1);
        CB_IO(panelHandle, c.sw, EVENT_COMMIT, nullptr, 0, 0);
        for (int dependent : c.dependents)
            EXPECT_EQ(attribute(dependent, ATTR_DIMMED), 0);
    }
    EXPECT_EQ(bus(), "");
}

// A value-change event on a switch does nothing: D1 stays undimmed even though the switch shows 0,
// and no bytes are sent.
TEST_F(AnalogTest, OutputSwitchesIgnoreValueChanges) {
    SetShown(PANELMAIN_2622_ON_OFF, 0);
    CB_IO(panelHandle, PANELMAIN_2622_ON_OFF, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(attribute(PANELMAIN_D1, ATTR_DIMMED), 0);
    EXPECT_EQ(bus(), "");
}

} // namespace
