// Which settings file this run of the program uses, and that it is the only
// process writing it.
//
// Two programs saving one file at quit would each replace the other's presets
// without a word. So a process takes an advisory lock on the file (on
// FILE.lock beside it, which holds the taker's process id) before it loads
// it; a second process naming the same file is told, runs with the presets it
// read, and never saves them.
#pragma once

#include <string>

// Uses path as the settings file (empty: settings.cfg in the working folder),
// makes its folder when missing and tries to take the file's lock. Returns
// the lock's state; a folder that cannot be made is said in *problem (the
// save at quit then fails and is told).
enum class SettingsLock { Held, HeldElsewhere, Unavailable };
SettingsLock UseSettingsFile(const std::string &path, std::string *problem);
// The settings file of this run (settings.cfg until UseSettingsFile names another).
const char *SettingsFile();
// False when another process held the file's lock at start-up: this one must
// not write the file.
bool MaySaveSettings();
// Why this process does not save the file, in words for the user (empty when it may).
const std::string &SettingsHeldReason();
// Lets the lock go (the program's end does it too).
void ReleaseSettingsFile();
