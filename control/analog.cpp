// The analog adjustments: eight DAC channels, two amplitude potentiometers and
// the three output-stage switches.
#include "control/analog.h"

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "control/connection.h"
#include "control/controls.h"
#include "control/panel_view.h"
#include "control/presets.h"
#include "control/settings_model.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <cmath>

namespace {

constexpr double kWheelStep = 0.01;
constexpr double kFullScaleVolts = 3.3;
constexpr float kDacCodes = 4096.0f;
constexpr int kDacCodeMax = 4095;
constexpr float kWiperSteps = 256.0f;
// The chip's wiper also has a step 256 (terminal A); it is never used.
constexpr int kWiperStepMax = 255;

// The control's value becomes the selected preset's, unless it is panel-wide
// or no preset is selected.
void storeInPreset(const InstrumentControl &control, float value) {
    if (control.perPreset && presets.current >= 0 && presets.current < kMaxPresets)
        presets.values[control.column][presets.current] = value;
}

// One wheel notch moves the value by a fixed step; the control coerces the
// result into its range, so a notch beyond a limit lands on that limit. The
// step works on the main panel, as the apply path's reads do, whatever panel
// the caller passed.
void stepByWheel(const InstrumentControl &control, int action) {
    double step = 0.0;
    if (action == MOUSE_WHEEL_SCROLL_UP)
        step = kWheelStep;
    else if (action == MOUSE_WHEEL_SCROLL_DOWN)
        step = -kWheelStep;
    else
        return;
    const float stepped = static_cast<float>(shown.Value(control) + step);
    SetShown(control.id, static_cast<double>(stepped));
}

bool isApplyEvent(int event) {
    return event == EVENT_COMMIT || event == EVENT_VAL_CHANGED;
}

// The controls of a stage that is off are dimmed.
void showStage(int panel, int switchId, bool on) {
    for (const InstrumentControl &c : InstrumentControls())
        if (c.stage == switchId) SetCtrlAttribute(panel, c.id, ATTR_DIMMED, on ? 0 : 1);
}

// The value the model holds for a DAC channel or a wiper becomes the selected
// preset's and, while connected, the chip's.
void applyDac(const InstrumentControl &dac) {
    const float value = shown.Value(dac);
    storeInPreset(dac, value);
    const int code = DacCodeFromVolts(value);
    if (connected == 1)
        Landed(mcp4728_dac_write(dac.device, dac.channel, code, 1), ChipKind::Dac, dac.device);
}

void applyPot(const InstrumentControl &pot) {
    const float value = shown.Value(pot);
    storeInPreset(pot, value);
    const int step = WiperStepFromVolts(value);
    // Wiper n's volatile register is memory address n.
    if (connected == 1)
        Landed(mcp4561_pot_write(pot.device, pot.channel, 0, step), ChipKind::Pot, pot.device);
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
    const InstrumentControl *dac = FindInstrumentControl(control);
    if (dac == nullptr || dac->kind != ControlKind::Dac) return 0;
    if (event == EVENT_MOUSE_WHEEL_SCROLL) {
        stepByWheel(*dac, eventData1);
        CB_DAC(panel, control, EVENT_COMMIT, nullptr, 0, 0);
        return 0;
    }
    if (!isApplyEvent(event)) return 0;
    TakeFromPanel(control);
    applyDac(*dac);
    return 0;
}

int CB_POT(int panel, int control, int event, void *, int eventData1, int) {
    const InstrumentControl *pot = FindInstrumentControl(control);
    if (pot == nullptr || pot->kind != ControlKind::Pot) return 0;
    if (event == EVENT_MOUSE_WHEEL_SCROLL) {
        // As for the DAC slides: every notch reaches the wiper, so the number
        // shown is never one the instrument does not hold.
        stepByWheel(*pot, eventData1);
        CB_POT(panel, control, EVENT_COMMIT, nullptr, 0, 0);
        return 0;
    }
    if (!isApplyEvent(event)) return 0;
    TakeFromPanel(control);
    applyPot(*pot);
    return 0;
}

int CB_IO(int panel, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const InstrumentControl *sw = FindInstrumentControl(control);
    if (sw == nullptr || sw->kind != ControlKind::OutputSwitch) return 0;

    TakeFromPanel(control);
    const bool on = shown.On(*sw);
    showStage(panel, control, on);

    // The switches go by the instrument's presence on the bus, not by the
    // connected flag: a stage can be switched before the monitor has opened it.
    if (usb_aliveQ() != 1) return 0;
    const int action = on ? DS4520_HIGH : DS4520_LOW;
    if (sw->write == SwitchWrite::FastOutsideEeprom) {
        // A stage's state is the session's choice, never stored in the expander.
        Landed(DS4520_IO_ee_wr_off(sw->device), ChipKind::Expander, sw->device);
        Landed(DS4520_IO_write_fast(sw->device, sw->channel, action), ChipKind::Expander,
               sw->device);
        Landed(DS4520_IO_ee_wr_on(sw->device), ChipKind::Expander, sw->device);
    } else {
        Landed(DS4520_IO_write(sw->device, sw->channel, action), ChipKind::Expander, sw->device);
    }
    return 0;
}

void ApplyAnalogControls() {
    for (const InstrumentControl &c : InstrumentControls())
        if (c.kind == ControlKind::Dac) applyDac(c);
    for (const InstrumentControl &c : InstrumentControls())
        if (c.kind == ControlKind::Pot) applyPot(c);
}

void ShowOutputStages() {
    for (const InstrumentControl &sw : InstrumentControls()) {
        if (sw.kind != ControlKind::OutputSwitch) continue;
        showStage(panelHandle, sw.id, shown.On(sw));
    }
}

// The switches are not sent on connect: the stages keep what the instrument
// holds, so the panel takes that over. One status read per expander; a switch
// whose expander did not answer keeps what the panel showed.
void ReadBackOutputSwitches() {
    if (connected != 1) return;
    constexpr unsigned kExpanderIndexes = 8; // three address bits
    std::array<unsigned, kExpanderIndexes> pins{};
    std::array<int, kExpanderIndexes> levels{};
    const auto isSwitch = [](const InstrumentControl &c) {
        return c.kind == ControlKind::OutputSwitch && c.device < kExpanderIndexes;
    };
    for (const InstrumentControl &c : InstrumentControls())
        if (isSwitch(c)) pins[c.device] |= 1u << c.channel;
    for (unsigned device = 0; device < kExpanderIndexes; ++device)
        if (pins[device] != 0 &&
            !LevelsAnswered(levels[device] = DS4520_IO_read_levels(device, pins[device]), device))
            levels[device] = -1;
    for (const InstrumentControl &c : InstrumentControls()) {
        if (!isSwitch(c) || levels[c.device] < 0) continue;
        const bool on = (static_cast<unsigned>(levels[c.device]) >> c.channel & 1u) != 0;
        SetShown(c.id, on ? 1 : 0);
        showStage(panelHandle, c.id, on);
    }
}
