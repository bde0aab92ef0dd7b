// The analog adjustments: eight DAC channels, two amplitude potentiometers and
// the three output-stage switches.
#include "control/analog.h"

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "control/connection.h"
#include "control/presets.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <cmath>
#include <optional>

namespace {

constexpr double kWheelStep = 0.01;
constexpr double kFullScaleVolts = 3.3;
constexpr float kDacCodes = 4096.0f;
constexpr int kDacCodeMax = 4095;
constexpr float kWiperSteps = 256.0f;
// The chip's wiper also has a step 256 (terminal A); it is never used.
constexpr int kWiperStepMax = 255;

struct DacChannel {
    int control;
    unsigned device;
    unsigned channel;
    PresetColumn column;
};

constexpr std::array<DacChannel, 8> kDacChannels{{
    {PANELMAIN_PHS3_2633, 0, 0, COL_PHS3_2633},
    {PANELMAIN_PHS4_2611, 0, 1, COL_PHS4_2611},
    {PANELMAIN_D2, 0, 2, COL_D2},
    {PANELMAIN_D1, 0, 3, COL_D1},
    {PANELMAIN_VBIAS, 1, 0, COL_VBIAS},
    {PANELMAIN_C2, 1, 1, COL_C2},
    {PANELMAIN_C1, 1, 2, COL_C1},
    {PANELMAIN_AMP1_2633, 1, 3, COL_AMP1_2633},
}};

struct Potentiometer {
    int control;
    unsigned device;
    // AMP_2611 is a panel-wide value: its column only travels through the
    // settings file, so a change of the control is not stored per preset.
    std::optional<PresetColumn> column;
};

constexpr std::array<Potentiometer, 2> kPotentiometers{{
    {PANELMAIN_AMP_2611, 0, std::nullopt},
    {PANELMAIN_AMP_2622, 1, COL_AMP_2622},
}};

enum class PinWrite { FastOutsideEeprom, Settled };

struct OutputSwitch {
    int control;
    std::array<int, 5> dependents; // 0 ends the list
    unsigned pin;                  // on expander 3
    PinWrite write;
};

constexpr unsigned kOutputExpander = 3;

constexpr std::array<OutputSwitch, 3> kOutputSwitches{{
    {PANELMAIN_2633_ON_OFF,
     {PANELMAIN_PHS3_2633, PANELMAIN_AMP1_2633},
     6,
     PinWrite::FastOutsideEeprom},
    {PANELMAIN_2611_ON_OFF,
     {PANELMAIN_PHS4_2611, PANELMAIN_AMP_2611},
     5,
     PinWrite::FastOutsideEeprom},
    {PANELMAIN_2622_ON_OFF,
     {PANELMAIN_D1, PANELMAIN_D2, PANELMAIN_C1, PANELMAIN_C2, PANELMAIN_AMP_2622},
     4,
     PinWrite::Settled},
}};

template <typename Table> constexpr auto findControl(const Table &table, int control) {
    for (const auto &entry : table)
        if (entry.control == control) return &entry;
    return static_cast<decltype(&table[0])>(nullptr);
}

// One wheel notch moves the value by a fixed step; the control coerces the
// result into its range, so a notch beyond a limit lands on that limit. The
// step works on the main panel, as the apply path's reads do, whatever panel
// the caller passed.
void stepByWheel(int control, int action) {
    double step = 0.0;
    if (action == MOUSE_WHEEL_SCROLL_UP)
        step = kWheelStep;
    else if (action == MOUSE_WHEEL_SCROLL_DOWN)
        step = -kWheelStep;
    else
        return;
    float value = 0.0f;
    GetCtrlVal(panelHandle, control, &value);
    const float stepped = static_cast<float>(value + step);
    SetCtrlVal(panelHandle, control, static_cast<double>(stepped));
}

bool isApplyEvent(int event) {
    return event == EVENT_COMMIT || event == EVENT_VAL_CHANGED;
}

} // namespace

int DacCodeFromVolts(float volts) {
    const double code = static_cast<double>(volts) / kFullScaleVolts * kDacCodes;
    // NaN compares false everywhere and so ends at 0, the lowest output.
    if (!(code >= 0.0)) return 0;
    if (code >= kDacCodeMax) return kDacCodeMax;
    return static_cast<int>(code);
}

int WiperStepFromVolts(float volts) {
    const float t = static_cast<float>(static_cast<double>(volts) / kFullScaleVolts * kWiperSteps);
    const float n = std::trunc(t - kWiperSteps);
    // Anything that is no whole number within reach (NaN, infinities, far out of
    // range) ends at step 255, the wiper's low-amplitude end.
    if (!(std::fabs(n) <= static_cast<float>(kWiperStepMax))) return kWiperStepMax;
    return static_cast<int>(std::fabs(n));
}

int CB_DAC(int panel, int control, int event, void *, int eventData1, int) {
    if (event == EVENT_MOUSE_WHEEL_SCROLL) {
        stepByWheel(control, eventData1);
        CB_DAC(panel, control, EVENT_COMMIT, nullptr, 0, 0);
        return 0;
    }
    if (!isApplyEvent(event)) return 0;
    const DacChannel *dac = findControl(kDacChannels, control);
    if (dac == nullptr) return 0;

    float value = 0.0f;
    GetCtrlVal(panelHandle, control, &value);
    presetTable[dac->column][currentPreset] = value;
    const int code = DacCodeFromVolts(value);
    if (connected == 1) mcp4728_dac_write(dac->device, dac->channel, code, 1);
    return 0;
}

int CB_POT(int, int control, int event, void *, int eventData1, int) {
    if (event == EVENT_MOUSE_WHEEL_SCROLL) {
        // Only the step: the potentiometer follows at the next commit or change.
        stepByWheel(control, eventData1);
        return 0;
    }
    if (!isApplyEvent(event)) return 0;
    const Potentiometer *pot = findControl(kPotentiometers, control);
    if (pot == nullptr) return 0;

    float value = 0.0f;
    GetCtrlVal(panelHandle, control, &value);
    if (pot->column) presetTable[*pot->column][currentPreset] = value;
    const int step = WiperStepFromVolts(value);
    if (connected == 1) mcp4561_pot_write(pot->device, 0, 0, step);
    return 0;
}

int CB_IO(int panel, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const OutputSwitch *sw = findControl(kOutputSwitches, control);
    if (sw == nullptr) return 0;

    int value = 0;
    GetCtrlVal(panel, control, &value);
    const bool on = value == 1;
    for (int dependent : sw->dependents)
        if (dependent != 0) SetCtrlAttribute(panel, dependent, ATTR_DIMMED, on ? 0 : 1);

    // The switches go by the instrument's presence on the bus, not by the
    // connected flag: a stage can be switched before the monitor has opened it.
    if (usb_aliveQ() != 1) return 0;
    const int action = on ? DS4520_HIGH : DS4520_LOW;
    if (sw->write == PinWrite::FastOutsideEeprom) {
        // A stage's state is the session's choice, never stored in the expander.
        DS4520_IO_ee_wr_off(kOutputExpander);
        DS4520_IO_write_fast(kOutputExpander, sw->pin, action);
        DS4520_IO_ee_wr_on(kOutputExpander);
    } else {
        DS4520_IO_write(kOutputExpander, sw->pin, action);
    }
    return 0;
}
