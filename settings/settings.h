// The settings file: presets and output switch states, one 14-line record per entry.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char *kSettingsFile = "settings.cfg";
// A full table with long names is some 40 KiB; anything far beyond that is not
// a settings file, and reading it whole would only exhaust memory. A larger file
// is read up to its last line end within this many bytes (and told as damaged).
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{4} << 20;

// Copies of damaged files kept beside the settings file: path.bak, then
// path.bak.1 ... path.bak.4, newest first.
inline constexpr int kSettingsBackups = 5;

// Fills the preset store and the three output switches of the settings model
// from the file (the store is rebuilt, not appended to; the selection is the
// first entry). The caller draws the panel from the model. 0 when the file was
// read, -1 when there is none or it could not be read (nothing is changed then).
// Only a regular file is read, without ever waiting on it. A damaged file loads
// every record it can, at most 100, keeps the file as it was as path + ".bak"
// (the copies of earlier damaged starts moving along, none overwritten) and
// says what it left out in SettingsRestoreReport(); its result is still 0.
// First, the temporaries a save cut short by a crash left beside the file are
// removed (RemoveStaleTemporaries).
int RestoreSettings(const char *path);
// Writes the file from the preset store and the switches of the model.
// 1 when every byte reached the file, 0 otherwise: the old file is then exactly
// as it was, and SettingsSaveFailure() says why. A file the load did not take
// in whole is kept as its .bak before it is replaced, or not replaced at all.
int SaveSettings(const char *path);

// What the last RestoreSettings could not take in, in words for the user: the
// file's full path, the records left out and why, how many presets were
// restored and where the file as it was is kept. Empty after a file read whole
// and after a missing file.
const std::string &SettingsRestoreReport();
// Why the last SaveSettings returned 0, in words for the user.
const std::string &SettingsSaveFailure();
// What a quit without a save would lose, in words for the user ("the preset
// added (\"mine\") and the output switches as they are now"): what the model
// holds now against what it held after the last load or save. Empty when a
// save would write the very same file.
std::string SettingsUnsavedChanges();

// path made absolute and plain, as messages name a file (as given when the
// working directory cannot be read).
std::string FullPath(const char *path);
