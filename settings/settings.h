// The settings file: presets and output switch states, one 14-line record per entry.
#pragma once

inline constexpr const char *kSettingsFile = "settings.cfg";

// Fills LISTBOX, the preset table and the three output switches from the file
// (the list and the table are rebuilt, not appended to). 0 when the file was
// opened and read, -1 when it could not be opened (nothing is changed then).
// A damaged file loads its whole records before the damage, at most 100, and
// says on stderr what it skipped; its result is still 0.
int RestoreSettings(const char *path);
// Writes the file from LISTBOX, the preset table and the switches.
// 1 when every byte reached the file, 0 otherwise (the old file is then untouched,
// except in a directory that takes no new file, where it is rewritten in place).
int SaveSettings(const char *path);
