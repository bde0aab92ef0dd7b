// The preset store: named data-rate presets, each a full set of analog values,
// and which of them the analog controls edit. Plain data: the data-rate list
// on the panel is drawn from it (control/panel_view.h), the settings file loads
// and saves it, the command port reads it.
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

using PresetName = std::array<char, kPresetNameMax + 1>; // UTF-8 or not, NUL-terminated
using PresetValues = std::array<float, kPresetColumns>;  // indexed by PresetColumn

// The entry the analog controls edit: 0 while the store is empty (a slot no
// preset uses), kNoPreset while it has entries but none is selected (then the
// controls edit no preset).
inline constexpr int kNoPreset = -1;

struct PresetStore {
    // Entry k: names[k] and values[column][k], for k in 0..last.
    std::array<PresetName, kMaxPresets> names{};
    std::array<std::array<float, kMaxPresets>, kPresetColumns> values{};
    int current = 0;
    int last = -1; // index of the last entry; -1 while the store is empty

    int Count() const { return last + 1; }
    bool Full() const { return last >= kMaxPresets - 1; }
    // Entry k's name as stored (empty for no entry k).
    std::string_view Name(int k) const;
    PresetValues Values(int k) const;
    // Appends an entry (the name cut as PresetNameLength cuts it) and returns
    // its index; -1 when the store is full. The selection does not move.
    int Append(std::string_view name, const PresetValues &entry);
    // Removes entry k; the entries after it move up one. The vacated last slot
    // keeps its old values: nothing reads it until an append overwrites it.
    // The selection is the caller's to move.
    void Remove(int k);
    // Empty: every slot 0.0 and no name, current 0, last -1 (start-up state).
    void Clear();
};

extern PresetStore presets;

// How many leading bytes of name a preset name keeps: at most kPresetNameMax,
// never ending inside a UTF-8 character (bytes that are not UTF-8 are simply
// cut at the limit). The settings file cuts its names by the same rule.
std::size_t PresetNameLength(std::string_view name);

// A preset name from typed text: line breaks dropped (a name is one line of the
// settings file), then cut to at most kPresetNameMax bytes without splitting a
// UTF-8 character. Always terminated; returns its length in bytes.
std::size_t PresetNameFromText(std::string_view typed, char (&name)[kPresetNameMax + 1]);
