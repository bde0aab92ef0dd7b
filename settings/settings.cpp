// Moves the settings file's records between the file and the settings model:
// the preset store and the three output switches. The text itself is handled
// by settings_format.cpp; this file only reads, writes and fills the model.
#include "settings/settings.h"

#include "control/controls.h"
#include "control/presets.h"
#include "control/settings_model.h"
#include "settings/safe_file.h"
#include "settings/settings_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string restoreReport; // what the last load could not take in, for the user
std::string saveFailure;   // why the last save failed, for the user
// A settings file the last load did not take in whole and that is not yet kept
// as its .bak: nothing may replace it before it is.
std::string originalToKeep;
// What the model held once the last load was done, or the last save written:
// what a quit without a save would lose is measured against it.
SettingsContent baseline;

std::string BackupPath(const char *path) {
    return std::string(path) + kBackupSuffix;
}

std::string Quoted(const std::array<char, kPresetNameMax + 1> &name) {
    return "\"" + std::string(name.data(), ::strnlen(name.data(), name.size())) + "\"";
}

// The record is named by the line it starts on; the fault's own line is told
// beside it, so that "reading went on at line N" never reads as going back.
std::string OutOfStep(const SettingsDamage &d) {
    const std::string at = "line " + std::to_string(d.line);
    const std::string belongs = "where the " + std::string(SettingsKey(d.expectedKey)) +
                                " line belongs";
    std::string text = d.foundKey == kRecordStart
                           ? at + " begins a record, " + belongs
                           : at + " is the " + std::string(SettingsKey(d.foundKey)) + " line, " +
                                 belongs;
    text += " (a line is missing or out of place); the record was skipped";
    if (d.resumeLine == 0) return text + ", and no record start follows it";
    return text + " and reading went on at line " + std::to_string(d.resumeLine) +
           ", where the next record starts";
}

std::string Number(double value, const char *format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Guessed(const SettingsDamage &d) {
    std::string text;
    if (d.nameKey >= 0)
        text = "its name reads as a " + std::string(SettingsKey(d.nameKey)) + " line";
    if (d.guessedLines > 0) {
        text += text.empty() ? "" : ", and ";
        text += "line " + std::to_string(d.guessedLine) +
                " has no key the program knows and was read as its " +
                std::string(SettingsKey(d.guessedKey)) + " value by its place";
        if (d.guessedLines > 1)
            text += " (" + std::to_string(d.guessedLines - 1) +
                    (d.guessedLines == 2 ? " more such line)" : " more such lines)");
    }
    return text + "; it was loaded as read: check it";
}

std::string OutOfRange(const SettingsDamage &d) {
    const InstrumentControl &control = InstrumentControls()[std::size_t(d.expectedKey)];
    std::string text = std::string(control.name) + " " + Number(d.fileValue, "%f") +
                       (d.line > 0 ? " on line " + std::to_string(d.line) : std::string()) +
                       " is outside " + Number(control.minimum, "%g") + " to " +
                       Number(control.maximum, "%g") + " and was set to " +
                       Number(d.clampedTo, "%f");
    if (d.clampedValues > 1)
        text += d.clampedValues == 2 ? " (1 more value of it was set into its range)"
                                     : " (" + std::to_string(d.clampedValues - 1) +
                                           " more values of it were set into their ranges)";
    return text;
}

std::string DamageLine(const SettingsDamage &d) {
    const std::string where = "record " + std::to_string(d.record) + " " + Quoted(d.name) +
                              " (line " + std::to_string(d.startLine > 0 ? d.startLine : d.line) +
                              "): ";
    switch (d.problem) {
    case SETTINGS_NOT_A_NUMBER:
        return where + "the value on line " + std::to_string(d.line) +
               " is not a number; the record was skipped";
    case SETTINGS_OUT_OF_STEP:
        return where + OutOfStep(d);
    case SETTINGS_CUT_SHORT:
        return where + "the file ends inside it, before line " + std::to_string(d.line);
    case SETTINGS_NAME_CUT:
        return where + "its name is longer than " + std::to_string(kPresetNameMax) +
               " bytes and was shortened";
    case SETTINGS_GUESSED:
        return where + Guessed(d);
    case SETTINGS_OUT_OF_ORDER:
        if (d.resumeLine > 0)
            return where + "its " + std::string(SettingsKey(d.expectedKey)) +
                   " line and the next record's name had changed places (lines " +
                   std::to_string(d.line) + " and " + std::to_string(d.line + 1) +
                   "); both were read in their places";
        return where + "its lines are out of order; they were read by their keys";
    case SETTINGS_OUT_OF_RANGE:
        return where + OutOfRange(d);
    case SETTINGS_NAME_NUL:
        return where + "its name holds a NUL byte (byte " + std::to_string(d.clampedValues) +
               ") and was cut there";
    case SETTINGS_BYTE_ORDER_MARK:
        // A record's own (startLine set) is one of a file joined on there.
        if (d.startLine > 0)
            return where + "its name starts with a byte-order mark, which was passed over";
        return "line 1: the file starts with a byte-order mark, which was passed over";
    case SETTINGS_TOO_MANY:
        return "records from " + std::to_string(d.record) + " on (line " + std::to_string(d.line) +
               "): no more than " + std::to_string(kMaxPresets) + " presets are kept";
    }
    return where;
}

// Where the file as it was is kept, in words for the user.
std::string KeptWhere(const char *path, const RegularFile::BackupKept &kept) {
    const std::string backup = FullPath(BackupPath(path).c_str());
    std::string text = "The file as it was is kept as " + backup;
    if (kept.wasThere) text += " (it was already there from an earlier start)";
    if (kept.older == 1) text += "; the older copy is " + BackupName(backup, 1);
    if (kept.older > 1)
        text += "; older copies are " + BackupName(backup, 1) + " to " +
                BackupName(backup, kept.older) + ", newest first";
    if (kept.dropped)
        text += "; the oldest copy before this start was dropped to make room (" +
                std::to_string(kSettingsBackups) + " are kept)";
    return text + ".";
}

// The start-up message for a file read in part: where it is, what was left out
// and why, what was restored, and where the file as it was is kept.
std::string DamageReport(const char *path, const SettingsContent &content, bool oversized,
                         const std::string &kept, const std::string &keepFailure) {
    // Guesses, reordered lines and values set into range lose no record.
    const unsigned lost = SETTINGS_NOT_A_NUMBER | SETTINGS_OUT_OF_STEP | SETTINGS_CUT_SHORT |
                          SETTINGS_TOO_MANY | SETTINGS_NAME_CUT | SETTINGS_NAME_NUL;
    std::string text = (content.problems & lost) == 0 && !oversized
                           ? "Everything in " + FullPath(path) +
                                 " was restored, but not all of it as the file holds it:\n"
                           : "Not everything in " + FullPath(path) + " could be restored:\n";
    const int listed = std::min(content.damageCount, kSettingsDamageListed);
    for (int i = 0; i < listed; ++i)
        text += "\n" + DamageLine(content.damage[i]);
    if (content.damageCount > listed)
        text += "\n... and " + std::to_string(content.damageCount - listed) + " more";
    if (oversized)
        text += "\nonly the first " + std::to_string(kMaxSettingsBytes) + " bytes were read";
    text += "\n\n" + std::to_string(content.count) +
            (content.count == 1 ? " preset restored. " : " presets restored. ");
    if (!kept.empty())
        text += kept;
    else
        text += "The file as it was could not be kept as " + FullPath(BackupPath(path).c_str()) +
                " (" + keepFailure + "), so the settings will not be saved over it.";
    return text;
}

// The preset store and the switches as a save writes them.
SettingsContent ModelContent() {
    SettingsContent content;
    content.count = std::clamp(presets.Count(), 0, kMaxPresets);
    for (int k = 0; k < content.count; ++k) {
        SettingsRecord &record = content.records[k];
        SetRecordName(record, presets.Name(k));
        record.values = presets.Values(k);
    }
    // The switches are panel-wide; every record repeats them.
    std::array<int, kSettingsSwitches> switches{};
    for (int sw = 0; sw < kSettingsSwitches; ++sw)
        switches[sw] = shown.On(SettingsSwitchControl(sw)) ? 1 : 0;
    for (SettingsRecord &record : content.records)
        record.switches = switches;
    return content;
}

void RememberModel() {
    baseline = ModelContent();
}

std::string NameList(const std::vector<std::string> &names) {
    constexpr std::size_t kNamed = 5;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
        text += (i == 0 ? "" : ", ") + ("\"" + names[i] + "\"");
    if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
    return text;
}

} // namespace

std::string FullPath(const char *path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? std::string(path) : full.lexically_normal().string();
}

int RestoreSettings(const char *path) {
    restoreReport.clear();
    originalToKeep.clear();
    // What a save or a copy cut short by a crash left beside the file goes
    // first: nothing else ever removes it.
    RemoveStaleTemporaries(path);
    RegularFile file(path);
    std::string bytes;
    bool oversized = false;
    if (file.outcome() == RegularFile::Missing) {
        RememberModel();
        return -1;
    }
    if (file.outcome() != RegularFile::Opened || !file.Read(kMaxSettingsBytes, bytes, oversized)) {
        // Something is there that was not read: it stays as it is, and no save
        // replaces it until it can be kept as the .bak.
        originalToKeep = path;
        restoreReport = FullPath(path) + " could not be read: " + file.failure() +
                        ".\n\nNo presets restored; the file is left as it is.";
        RememberModel();
        return -1;
    }
    // A file cut at the size limit is read up to its last line end within the
    // limit, so no value is taken from a line cut in two.
    if (oversized) bytes.resize(bytes.rfind('\n', kMaxSettingsBytes - 1) + 1);

    const SettingsContent content = ParseSettings(bytes);
    if (content.problems != 0 || oversized) {
        // The next save would drop what the load left out: the file as it was
        // goes beside it first, and no earlier copy is overwritten (a second
        // damaged start must not cost what the first one kept).
        std::string keepFailure;
        RegularFile::BackupKept kept;
        const bool keptOk =
            file.KeepAsBackup(BackupPath(path).c_str(), kSettingsBackups, kept, keepFailure);
        if (!keptOk) originalToKeep = path;
        restoreReport = DamageReport(path, content, oversized, keptOk ? KeptWhere(path, kept) : "",
                                     keepFailure);
    }

    // The store is rebuilt from the file, not appended to.
    presets.Clear();
    for (int k = 0; k < content.count; ++k) {
        const SettingsRecord &record = content.records[k];
        presets.Append(record.name.data(), record.values);
    }
    // Every record repeats the switches; the last one read is the one kept.
    if (content.count > 0)
        for (int sw = 0; sw < kSettingsSwitches; ++sw)
            shown.Value(SettingsSwitchControl(sw)) =
                content.records[content.count - 1].switches[sw] == 1 ? 1.0f : 0.0f;
    presets.current = 0;
    RememberModel();
    return 0;
}

int SaveSettings(const char *path) {
    const SettingsContent content = ModelContent();
    const std::string text = FormatSettings(content);

    // A file the load did not take in whole is kept as the .bak before it is
    // replaced; where it cannot be, it is not replaced.
    if (!originalToKeep.empty() && originalToKeep == path) {
        RegularFile original(path);
        std::string why;
        RegularFile::BackupKept kept;
        if (original.outcome() == RegularFile::Opened &&
            original.KeepAsBackup(BackupPath(path).c_str(), kSettingsBackups, kept, why)) {
            originalToKeep.clear();
        } else if (original.outcome() == RegularFile::Refused) {
            saveFailure = original.failure() + "; it was not read at start-up, and is not replaced "
                                               "unread";
            return 0;
        } else if (original.outcome() == RegularFile::Opened) {
            saveFailure = "it was not read whole at start-up and cannot be kept as " +
                          FullPath(BackupPath(path).c_str()) + " first (" + why + ")";
            return 0;
        }
    }
    // Only ever replaced whole: a full disk, a read-only folder or a crash
    // part-way leaves the previous settings, never a torn file.
    if (!ReplaceFile(path, text, saveFailure)) return 0;
    saveFailure.clear();
    baseline = content;
    return 1;
}

std::string SettingsUnsavedChanges() {
    const SettingsContent now = ModelContent();
    if (FormatSettings(now) == FormatSettings(baseline)) return {};

    // Matched by name, first with first: what was added, deleted or changed.
    const auto nameOf = [](const SettingsRecord &r) {
        return std::string(r.name.data(), ::strnlen(r.name.data(), r.name.size()));
    };
    std::vector<bool> matched(static_cast<std::size_t>(baseline.count), false);
    std::vector<std::string> added, changed, deleted;
    for (int k = 0; k < now.count; ++k) {
        const SettingsRecord &record = now.records[k];
        int found = -1;
        for (int b = 0; b < baseline.count && found < 0; ++b)
            if (!matched[b] && nameOf(baseline.records[b]) == nameOf(record)) found = b;
        if (found < 0) {
            added.push_back(nameOf(record));
            continue;
        }
        matched[found] = true;
        if (baseline.records[found].values != record.values) changed.push_back(nameOf(record));
    }
    for (int b = 0; b < baseline.count; ++b)
        if (!matched[b]) deleted.push_back(nameOf(baseline.records[b]));

    std::vector<std::string> parts;
    if (!added.empty())
        parts.push_back((added.size() == 1 ? "the preset added (" : "the presets added (") +
                        NameList(added) + ")");
    if (!changed.empty()) parts.push_back("the changes to " + NameList(changed));
    if (!deleted.empty())
        parts.push_back((deleted.size() == 1 ? "the deletion of " : "the deletions of ") +
                        NameList(deleted));
    if (now.count > 0 && now.records[0].switches != baseline.records[0].switches)
        parts.push_back("the output switches as they are now");
    if (parts.empty()) parts.push_back("the new order of the presets");
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

const std::string &SettingsRestoreReport() {
    return restoreReport;
}

const std::string &SettingsSaveFailure() {
    return saveFailure;
}
