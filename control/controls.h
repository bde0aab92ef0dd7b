// The panel's instrument controls, one row each: what chip, device and channel
// a control drives, which column of the preset table holds its value, the name
// the settings file (and anyone else naming a control) uses, and its range as
// the panel resource gives it. The analog callbacks, the data-rate presets and
// the settings file all read this table instead of keeping lists of their own.
#pragma once

#include "control/presets.h"
#include "ui/main_panel.h"

#include <array>
#include <span>
#include <string_view>

enum class ControlKind {
    Dac,          // an MCP4728 channel: channel is 0..3 (A..D)
    Pot,          // an MCP4561 wiper: channel is the wiper, always 0
    OutputSwitch, // a DS4520 pin that switches an output stage: channel is the pin
};

// How an output switch reaches its pin.
enum class SwitchWrite {
    None,              // not a switch
    FastOutsideEeprom, // the fast write, with the expander's EEPROM shadowing off meanwhile
    Settled,           // the ordinary write, with its pauses
};

inline constexpr int kNoColumn = -1;

struct InstrumentControl {
    int id;                // PANELMAIN_*
    std::string_view name; // the one stable name; the settings file's key
    ControlKind kind;
    unsigned device; // the chip's device index on the bus
    unsigned channel;
    int column; // PresetColumn, or kNoColumn
    // A control with a column but not per preset is a panel-wide value: its
    // column only travels through the settings file; a change of the control
    // is not stored, and a preset's add or selection neither captures nor sets it.
    bool perPreset;
    double minimum, maximum, increment, defaultValue; // as main.uir gives them
    int stage;         // the output switch whose stage this control adjusts, 0 for none
    SwitchWrite write; // for an output switch
};

namespace instrument_controls_detail {

using K = ControlKind;
using W = SwitchWrite;

// The DACs' slides span the supply; the amplitudes move one wiper step of 3.3 V / 257.
constexpr double kFullScale = 3.3;
constexpr double kFine = 0.000224;
constexpr double kDuty = 0.0008;
constexpr double kWiper = 0.012840467;

// The rows are in the order of a settings-file record, and that order is the
// file's: moving a row moves its line in every record. The preset columns and
// the three switches appear here in their own enums' orders.
// clang-format off
inline constexpr std::array<InstrumentControl, 13> kTable{{
    {PANELMAIN_D1,          "D1",              K::Dac,          0, 3, COL_D1,        true,  0.0,  kFullScale, kFine,  0.5,  PANELMAIN_2622_ON_OFF, W::None},
    {PANELMAIN_D2,          "D2",              K::Dac,          0, 2, COL_D2,        true,  0.0,  kFullScale, kFine,  0.5,  PANELMAIN_2622_ON_OFF, W::None},
    {PANELMAIN_C1,          "C1",              K::Dac,          1, 2, COL_C1,        true,  0.0,  kFullScale, kDuty,  0.5,  PANELMAIN_2622_ON_OFF, W::None},
    {PANELMAIN_C2,          "C2",              K::Dac,          1, 1, COL_C2,        true,  0.0,  kFullScale, kDuty,  0.5,  PANELMAIN_2622_ON_OFF, W::None},
    {PANELMAIN_PHS3_2633,   "PHS3_2633",       K::Dac,          0, 0, COL_PHS3_2633, true,  0.0,  kFullScale, kFine,  0.5,  PANELMAIN_2633_ON_OFF, W::None},
    {PANELMAIN_2633_ON_OFF, "AMP_2633_ON_OFF", K::OutputSwitch, 3, 6, kNoColumn,     false, 0.0,  1.0,        1.0,    0.0,  0,                     W::FastOutsideEeprom},
    {PANELMAIN_PHS4_2611,   "PHS4_2611",       K::Dac,          0, 1, COL_PHS4_2611, true,  0.0,  kFullScale, kFine,  0.5,  PANELMAIN_2611_ON_OFF, W::None},
    {PANELMAIN_AMP1_2633,   "AMP1_2633",       K::Dac,          1, 3, COL_AMP1_2633, true,  0.0,  kFullScale, kFine,  0.5,  PANELMAIN_2633_ON_OFF, W::None},
    // The one panel-wide value (see perPreset).
    {PANELMAIN_AMP_2611,    "AMP_2611",        K::Pot,          0, 0, COL_AMP_2611,  false, 0.32, 1.25,       kWiper, 1.25, PANELMAIN_2611_ON_OFF, W::None},
    {PANELMAIN_2611_ON_OFF, "AMP_2611_ON_OFF", K::OutputSwitch, 3, 5, kNoColumn,     false, 0.0,  1.0,        1.0,    0.0,  0,                     W::FastOutsideEeprom},
    {PANELMAIN_AMP_2622,    "AMP_2622",        K::Pot,          1, 0, COL_AMP_2622,  true,  0.5,  1.7,        kWiper, 1.2,  PANELMAIN_2622_ON_OFF, W::None},
    {PANELMAIN_2622_ON_OFF, "AMP_2622_ON_OFF", K::OutputSwitch, 3, 4, kNoColumn,     false, 0.0,  1.0,        1.0,    0.0,  0,                     W::Settled},
    {PANELMAIN_VBIAS,       "VBIAS",           K::Dac,          1, 0, COL_VBIAS,     true,  0.0,  kFullScale, kFine,  3.0,  0,                     W::None},
}};
// clang-format on

} // namespace instrument_controls_detail

// Every instrument control, in settings-file order.
constexpr std::span<const InstrumentControl> InstrumentControls() {
    return instrument_controls_detail::kTable;
}

// The control with this PANELMAIN_* id, or nullptr.
const InstrumentControl *FindInstrumentControl(int id);
// The control with this name, compared without regard to ASCII case, or nullptr.
const InstrumentControl *FindInstrumentControl(std::string_view name);

// How many controls of a kind the table holds.
constexpr int CountInstrumentControls(ControlKind kind) {
    int n = 0;
    for (const InstrumentControl &c : InstrumentControls())
        n += c.kind == kind;
    return n;
}
