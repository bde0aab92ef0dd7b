#include "control/presets.h"

std::array<std::array<float, kMaxPresets>, kPresetColumns> presetTable{};
int currentPreset = 0;
int lastPreset = -1;

void ResetPresetTable() {
    for (auto &column : presetTable) column.fill(0.0f);
    currentPreset = 0;
    lastPreset = -1;
}
