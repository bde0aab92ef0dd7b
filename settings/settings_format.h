// The settings file's text: one 14-line record per preset entry, parsed and
// written without touching the panel, so it can be checked (and fuzzed) alone.
//
// A record, line by line: the entry's name; then one "key value" line per
// instrument control, keyed by its name, in the control table's order: D1, D2,
// C1, C2, PHS3_2633, AMP_2633_ON_OFF, PHS4_2611, AMP1_2633, AMP_2611,
// AMP_2611_ON_OFF, AMP_2622, AMP_2622_ON_OFF, VBIAS. Floats have six decimals,
// switches are 0 or 1. Records follow each other with no separator, and the
// file ends right after the last value (no line end).
#pragma once

#include "control/controls.h"
#include "control/presets.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The three output switches, in the order their lines appear in a record (the
// control table's order).
enum SettingsSwitch { SW_2633, SW_2611, SW_2622, kSettingsSwitches };

// The panel's output switch whose state switch sw of a record holds.
constexpr const InstrumentControl &SettingsSwitchControl(int sw) {
    for (const InstrumentControl &c : InstrumentControls())
        if (c.kind == ControlKind::OutputSwitch && sw-- == 0) return c;
    return InstrumentControls().front(); // not reached for sw in 0..kSettingsSwitches-1
}

static_assert(CountInstrumentControls(ControlKind::OutputSwitch) == kSettingsSwitches);
static_assert(SettingsSwitchControl(SW_2633).id == PANELMAIN_2633_ON_OFF &&
              SettingsSwitchControl(SW_2611).id == PANELMAIN_2611_ON_OFF &&
              SettingsSwitchControl(SW_2622).id == PANELMAIN_2622_ON_OFF);

struct SettingsRecord {
    std::array<char, kPresetNameMax + 1> name{}; // UTF-8, NUL-terminated
    std::array<float, kPresetColumns> values{};  // indexed by PresetColumn
    std::array<int, kSettingsSwitches> switches{};
};

// What a load found wrong with a file; several may hold at once.
enum SettingsProblem : unsigned {
    SETTINGS_NAME_CUT = 1u << 0,     // a name longer than kPresetNameMax bytes was shortened
    SETTINGS_TOO_MANY = 1u << 1,     // records beyond kMaxPresets were ignored
    SETTINGS_CUT_SHORT = 1u << 2,    // the file ended inside a record
    SETTINGS_NOT_A_NUMBER = 1u << 3, // a value line held no finite number
};

struct SettingsContent {
    std::array<SettingsRecord, kMaxPresets> records{};
    int count = 0;         // whole records read, 0..kMaxPresets
    unsigned problems = 0; // SettingsProblem bits
    int firstBadLine = 0;  // 1-based line where reading stopped early; 0 when it did not
};

// Reads every whole record, at most kMaxPresets of them. Reading stops at the
// first record that is cut short or holds a value that is not a finite number;
// that record is dropped entirely. LF and CR LF line ends are both accepted.
SettingsContent ParseSettings(std::string_view bytes);

// The file's bytes for the first count records of content (count clamped to
// 0..kMaxPresets): empty for no records, no line end after the last value.
std::string FormatSettings(const SettingsContent &content);

// name cut to at most kPresetNameMax bytes without splitting a UTF-8 character,
// and ending at the first NUL or line-end character (a name is one line).
std::string_view SettingsName(std::string_view name);

// Stores SettingsName(name) into a record's name buffer.
void SetRecordName(SettingsRecord &record, std::string_view name);
