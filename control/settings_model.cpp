/*
 * Holds the single settings model and reads its fixed-size text fields up to their first NUL, or
 * the whole array when there is none. Capture copies the shown per-preset values into a preset
 * row, and ResetSettingsModel returns everything to start-up state.
 */
#include "control/settings_model.h"

#include <cstring>

ShownSettings shown;

std::string_view ShownSettings::Reference() const {
    return {reference.data(), ::strnlen(reference.data(), reference.size())};
}

std::string_view ShownSettings::Serial() const {
    return {serial.data(), ::strnlen(serial.data(), serial.size())};
}

PresetValues ShownSettings::Capture(PresetValues entry) const {
    for (const InstrumentControl &c : InstrumentControls())
        if (c.perPreset) entry[c.column] = Value(c);
    return entry;
}

void ResetSettingsModel() {
    presets.Clear();
    shown = ShownSettings{};
}
