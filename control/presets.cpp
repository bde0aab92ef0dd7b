#include "control/presets.h"

#include <algorithm>

std::array<std::array<float, kMaxPresets>, kPresetColumns> presetTable{};
int currentPreset = 0;
int lastPreset = -1;

void ResetPresetTable() {
    for (auto &column : presetTable)
        column.fill(0.0f);
    currentPreset = 0;
    lastPreset = -1;
}

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

std::size_t PresetNameLength(std::string_view name) {
    if (name.size() <= static_cast<std::size_t>(kPresetNameMax)) return name.size();
    // Back up to the first byte of the character that straddles the limit; a
    // character is at most four bytes, so three steps reach its start in valid
    // UTF-8.
    std::size_t cut = kPresetNameMax;
    for (int step = 0; step < 3 && cut > 0 && isContinuationByte(name[cut]); ++step)
        --cut;
    return isContinuationByte(name[cut]) ? kPresetNameMax : cut;
}

std::size_t PresetNameFromText(std::string_view typed, char (&name)[kPresetNameMax + 1]) {
    // The byte after the limit tells whether the cut falls inside a character.
    std::array<char, kPresetNameMax + 1> kept{};
    std::size_t n = 0;
    for (char c : typed) {
        if (c == '\r' || c == '\n') continue;
        kept[n++] = c;
        if (n == kept.size()) break;
    }
    const std::size_t length = PresetNameLength({kept.data(), n});
    std::copy_n(kept.data(), length, name);
    name[length] = '\0';
    return length;
}
