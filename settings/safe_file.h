// Reading and replacing the files the user keeps, so that no failure costs what
// was there before: only a regular file is ever read (a named pipe or a device
// would block or have side effects), and a file is only ever replaced whole, by
// a rename, once its new contents are on disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
    // A byte-for-byte copy of the whole file replaces target (ReplaceFile's way).
    bool CopyTo(const char *target, std::string &failure);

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
// its target is replaced. A new file gets the permissions a new file would get;
// a replaced one keeps its own.
bool ReplaceFile(const char *path, std::string_view bytes, std::string &failure);
