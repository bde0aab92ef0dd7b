// The preset table: named data-rate presets, each a full set of analog values.
// Entry k's name is the label of LISTBOX item k; the table holds only values.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr int kMaxPresets = 100;
inline constexpr int kPresetNameMax = 29; // bytes, without the terminator

// Columns, in the order the table is moved and the settings file is written.
enum PresetColumn {
    COL_D1,
    COL_D2,
    COL_C1,
    COL_C2,
    COL_PHS3_2633,
    COL_PHS4_2611,
    COL_AMP1_2633,
    COL_AMP_2611,
    COL_AMP_2622,
    COL_VBIAS,
    kPresetColumns
};

extern std::array<std::array<float, kMaxPresets>, kPresetColumns> presetTable;
// The entry the analog controls edit: 0 while the table is empty (a slot no
// preset uses), kNoPreset while the list has entries but none is selected
// (then the controls edit no preset).
inline constexpr int kNoPreset = -1;
extern int currentPreset;
extern int lastPreset;    // index of the last entry; -1 while the table is empty

// Empties the table: every slot 0.0, current 0, last -1 (start-up state).
void ResetPresetTable();

// How many leading bytes of name a preset name keeps: at most kPresetNameMax,
// never ending inside a UTF-8 character (bytes that are not UTF-8 are simply
// cut at the limit). The settings file cuts its names by the same rule.
std::size_t PresetNameLength(std::string_view name);

// A preset name from typed text: line breaks dropped (a name is one line of the
// settings file), then cut to at most kPresetNameMax bytes without splitting a
// UTF-8 character. Always terminated; returns its length in bytes.
std::size_t PresetNameFromText(std::string_view typed, char (&name)[kPresetNameMax + 1]);
