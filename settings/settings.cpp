// Moves the settings file's records between the file, the data-rate list, the
// preset table and the three output switches. The text itself is handled by
// settings_format.cpp; this file only reads, writes and fills the panel.
#include "settings/settings.h"

#include "control/presets.h"
#include "settings/settings_format.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A full table with long names is some 40 KiB; anything far beyond that is not
// a settings file, and reading it whole would only exhaust memory.
constexpr qint64 kMaxSettingsBytes = qint64{4} << 20;

// The content a load works on: a file larger than the limit is read up to its
// last line end within the limit, so no value is taken from a line cut in two.
QByteArray ReadSettingsBytes(QFile &file, bool &oversized) {
    QByteArray bytes = file.read(kMaxSettingsBytes + 1);
    oversized = bytes.size() > kMaxSettingsBytes;
    if (oversized) bytes.truncate(bytes.lastIndexOf('\n', kMaxSettingsBytes - 1) + 1);
    return bytes;
}

// A damaged file loads as far as it is whole; the user learns why on stderr
// rather than by a box at every start, and the next quit writes a sound file.
void ReportProblems(const char *path, const SettingsContent &content, bool oversized) {
    if (content.problems & SETTINGS_NOT_A_NUMBER)
        std::fprintf(stderr, "%s: line %d holds no usable number; %d entries loaded\n", path,
                     content.firstBadLine, content.count);
    if (content.problems & SETTINGS_CUT_SHORT)
        std::fprintf(stderr,
                     "%s: the last entry is incomplete and was skipped; %d entries loaded\n", path,
                     content.count);
    if (content.problems & SETTINGS_TOO_MANY)
        std::fprintf(stderr, "%s: only the first %d entries were loaded\n", path, kMaxPresets);
    if (content.problems & SETTINGS_NAME_CUT)
        std::fprintf(stderr, "%s: names longer than %d bytes were shortened\n", path,
                     kPresetNameMax);
    if (oversized)
        std::fprintf(stderr, "%s: only the first %lld bytes were read\n", path,
                     static_cast<long long>(kMaxSettingsBytes));
}

void ClearDataRateList() {
    int items = 0;
    if (GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &items) >= 0 && items > 0)
        DeleteListItem(panelHandle, PANELMAIN_LISTBOX, 0, items);
}

} // namespace

int RestoreSettings(const char *path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    bool oversized = false;
    const QByteArray bytes = ReadSettingsBytes(file, oversized);
    file.close();

    const SettingsContent content =
        ParseSettings(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    ReportProblems(path, content, oversized);

    // The list and the table describe the same entries: rebuild both from the file.
    ClearDataRateList();
    ResetPresetTable();
    int loaded = 0;
    for (; loaded < content.count; ++loaded) {
        const SettingsRecord &record = content.records[loaded];
        if (InsertListItem(panelHandle, PANELMAIN_LISTBOX, loaded, record.name.data(), 0) < 0)
            break;
        for (int column = 0; column < kPresetColumns; ++column)
            presetTable[column][loaded] = record.values[column];
    }
    // Every record repeats the switches; the last one read is the one kept.
    if (loaded > 0) {
        for (int sw = 0; sw < kSettingsSwitches; ++sw)
            SetCtrlVal(panelHandle, SettingsSwitchControl(sw).id,
                       content.records[loaded - 1].switches[sw]);
        SetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, 0);
    }
    lastPreset = loaded - 1;
    currentPreset = 0;
    return 0;
}

int SaveSettings(const char *path) {
    SettingsContent content;
    content.count = std::clamp(lastPreset + 1, 0, kMaxPresets);

    // Names are read through a buffer larger than any name so that the cut to
    // the name limit is ours, made at a character boundary.
    for (int k = 0; k < content.count; ++k) {
        SettingsRecord &record = content.records[k];
        char label[256] = {};
        if (GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, k, label) < 0) return 0;
        SetRecordName(record, label);
        for (int column = 0; column < kPresetColumns; ++column)
            record.values[column] = presetTable[column][k];
    }
    if (content.count > 0) {
        std::array<int, kSettingsSwitches> switches{};
        for (int sw = 0; sw < kSettingsSwitches; ++sw)
            if (GetCtrlVal(panelHandle, SettingsSwitchControl(sw).id, &switches[sw]) < 0) return 0;
        for (int k = 0; k < content.count; ++k)
            content.records[k].switches = switches;
    }
    const std::string text = FormatSettings(content);

    // The new content goes to a file beside the old one and replaces it in one
    // rename only once every byte is on disk: a full disk or a crash mid-save
    // leaves the previous settings, never a torn file. A directory that takes no
    // new file still lets a writable settings file be rewritten in place.
    QSaveFile file(QFile::decodeName(path));
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    const auto size = static_cast<qint64>(text.size());
    // QSaveFile's own sync before the rename ignores its result; ours does not.
    if (file.write(text.data(), size) != size || !file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return 0;
    }
    return file.commit() ? 1 : 0;
}
