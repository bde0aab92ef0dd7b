// The model of the instrument's settings: the preset store (presets.h) and the
// settings the panel shows, as plain data. The callbacks keep it: a user's
// change of a control is taken into it before the callback acts, and what the
// program sets goes into it and onto the panel together (panel_view.h). Every
// reader of a setting (the re-apply, the command port, the settings file)
// reads it here, never a widget.
#pragma once

#include "control/clock.h"
#include "control/controls.h"
#include "control/prbs.h"
#include "control/presets.h"

#include <array>
#include <cstddef>
#include <string_view>

enum class ClockSource { None, External, Vco }; // None: before the first choice
enum class DividerMode { None, Ring, EyeDiagram, Pattern };

// The panel resource's defaults for the settings that are not in the control
// table (which holds the analog ones as main.uir gives them).
inline constexpr int kDefaultBand = kFirstBand;
inline constexpr int kDefaultRatio = 254;
inline constexpr int kDefaultPattern = kPrbs15;

inline constexpr std::size_t kInstrumentControlCount = InstrumentControls().size();

// A control's row in the control table.
inline std::size_t ControlRow(const InstrumentControl &c) {
    return static_cast<std::size_t>(&c - InstrumentControls().data());
}

struct ShownSettings {
    ClockSource source = ClockSource::None;
    int band = kDefaultBand;            // the VCO band ring
    std::array<char, 32> reference{};   // the band's reference text, as shown
    std::array<char, 64> serial{};      // the open instrument's serial number, as shown
    DividerMode divider = DividerMode::Ring;
    int ringRatio = kDefaultRatio;      // the divider ring's ratio
    int pattern = kDefaultPattern;      // kPrbs7 or kPrbs15
    // Every instrument control's value by its row of the control table: volts
    // for a DAC channel or a wiper, 0 or 1 for an output switch.
    std::array<float, kInstrumentControlCount> controls = [] {
        std::array<float, kInstrumentControlCount> v{};
        for (std::size_t row = 0; row < v.size(); ++row)
            v[row] = static_cast<float>(InstrumentControls()[row].defaultValue);
        return v;
    }();

    float &Value(const InstrumentControl &c) { return controls[ControlRow(c)]; }
    float Value(const InstrumentControl &c) const { return controls[ControlRow(c)]; }
    // An output switch: whether it is on.
    bool On(const InstrumentControl &c) const { return Value(c) != 0.0f; }
    std::string_view Reference() const;
    std::string_view Serial() const;
    bool operator==(const ShownSettings &) const = default;
    // entry with its per-preset columns replaced by what the controls show now
    // (a panel-wide column is not a preset's: it keeps what entry held).
    PresetValues Capture(PresetValues entry) const;
};

extern ShownSettings shown;

// The start-up state of the whole model: an empty preset store and the
// settings as the panel resource gives them. Tests start from it.
void ResetSettingsModel();
