// Which settings file this run of the program uses, and that it is the only
// process writing it.
//
// Two programs saving one file at quit would each replace the other's presets
// without a word. So a process takes an advisory lock on the file before it
// loads it; a second process naming the same file, by whatever name, is told,
// runs with the presets it read, and never saves them. The lock follows the
// file a save writes (a link's final target) and is taken twice, each lock
// file holding the taker's process id: TARGET.lock beside it, and one in the
// machine's lock folder (/run/lock) named by the device and inode of the
// target's folder and by its name, for a folder that takes no new file.
#pragma once

#include <string>

// Uses path as the settings file (empty: settings.cfg in the working folder),
// makes its folder when missing and tries to take the file's locks. Returns
// the lock's state; a folder that cannot be made, or no lock to be had at all,
// is said in *problem (a save at quit that then fails is told).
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
