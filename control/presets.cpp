#include "control/presets.h"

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
bool isLeadByte(char c) {
    return static_cast<unsigned char>(c) >= 0xC0;
}

} // namespace

std::size_t PresetNameFromText(std::string_view typed, char (&name)[kPresetNameMax + 1]) {
    std::size_t length = 0;
    bool cut = false;
    char firstLeftOut = 0;
    for (char c : typed) {
        if (c == '\r' || c == '\n') continue;
        if (length == kPresetNameMax) {
            cut = true;
            firstLeftOut = c;
            break;
        }
        name[length++] = c;
    }
    // A cut inside a multi-byte character drops the whole character.
    if (cut && isContinuationByte(firstLeftOut)) {
        std::size_t start = length;
        while (start > 0 && isContinuationByte(name[start - 1]))
            --start;
        if (start > 0 && isLeadByte(name[start - 1])) length = start - 1;
    }
    name[length] = '\0';
    return length;
}
