// Reading and replacing the files the user keeps, so that no failure costs what
// was there before: only a regular file is ever read (a named pipe or a device
// would block or have side effects), and a file is only ever replaced whole, by
// a rename, once its new contents are on disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A kept copy of a settings file is named file + kBackupSuffix; older ones
// add ".1", ".2" ... (newest first).
inline constexpr const char *kBackupSuffix = ".bak";
// backup's copy of the given generation: backup itself for 0, else backup.N.
std::string BackupName(const std::string &backup, int generation);

// A file opened for reading, closed with this object. Opening never blocks and
// takes nothing but a regular file (a symbolic link to one is followed).
class RegularFile {
  public:
    enum Outcome {
        Opened,
        Missing, // nothing of that name (or a directory of the path is missing)
        Refused, // there is something, but it is not a readable regular file
    };

    explicit RegularFile(const char *path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    Outcome outcome() const { return outcome_; }
    // Why the file was refused or a read failed, in words for the user.
    const std::string &failure() const { return failure_; }

    // Up to limit bytes from the start; oversized tells whether more follow.
    // False (with failure() set) when reading failed.
    bool Read(std::size_t limit, std::string &bytes, bool &oversized);
    // Keeps a byte-for-byte copy of the whole file as backup (written
    // ReplaceFile's way), overwriting no earlier copy: once the new copy is on
    // disk, backup becomes backup.1, backup.1 becomes backup.2 ... up to
    // backup.(keep-1), the oldest beyond that being dropped, and the copy takes
    // the name backup. Where backup already holds these very bytes, nothing
    // is copied or moved.
    struct BackupKept {
        bool wasThere = false; // backup already held the same bytes
        int older = 0;         // older copies beside it now: backup.1 ... backup.older
        bool dropped = false;  // the oldest copy, backup.(keep-1), made way for the others
    };
    bool KeepAsBackup(const char *backup, int keep, BackupKept &kept, std::string &failure);
    // Whether the file at other holds the same bytes as this one.
    bool HoldsTheSameAs(const char *other);

  private:
    int fd_ = -1;
    Outcome outcome_ = Missing;
    std::string failure_;
};

// Replaces the file at path with bytes, or leaves it exactly as it was: the
// bytes go to a new file in the same directory, are synced to disk, and only
// then take the old file's place in one rename. Refuses (false, with failure
// set to the reason in words) where that cannot be done: a directory that takes
// no new file, something there that is not a regular file, a file the user may
// not write, a full disk or quota. A symbolic link keeps pointing at the file:
// its target is replaced (or made, when it does not exist yet), in the
// target's own folder. A new file gets the permissions a new file would get; a
// replaced one keeps its own.
// Where the folder takes no new file but the file exists and may be written
// (a shared folder the user cannot add to), it is written in place instead:
// grown to the new length and synced first, so that a full disk or quota fails
// before any old byte changes, then overwritten, cut to length and synced. A
// crash in the middle of that overwrite would leave the new start before the
// old rest; a rename cannot be had there.
bool ReplaceFile(const char *path, std::string_view bytes, std::string &failure);

// The file a save of path writes: a symbolic link's final target, followed
// link by link (a relative one from the link's own folder), also when that
// target does not exist yet; path itself when it is no link. False, with
// failure set, for a loop of links or a link that cannot be read.
bool FinalTarget(const char *path, std::string &target, std::string &failure);

// Removes the temporaries that a save or a copy of path left behind when the
// program was ended in the middle of it (beside path, and beside the file a
// symbolic link at path points at): only files of our own naming, not locked
// by their writer, whose writing process is gone. The removed paths.
std::vector<std::string> RemoveStaleTemporaries(const char *path);
