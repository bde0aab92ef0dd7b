#include "settings/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

std::string KindOf(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string NotRegular(mode_t mode) {
    return "it is " + KindOf(mode) + ", not a regular file";
}

// A write past the file size limit would otherwise end the program by SIGXFSZ
// in the middle of the save; ignored, the write fails with EFBIG and the save
// is refused like any other.
class FileSizeSignalIgnored {
  public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previous_);
    }
    ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &previous_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
    FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

  private:
    struct sigaction previous_ {};
};

bool WriteAll(int fd, const char *data, std::size_t size, std::string &failure) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = Reason(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string Directory(const std::string &file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string BaseName(const std::string &file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The file a save must replace: a symbolic link's target, followed link by link
// (a relative one from the link's own folder), so that the link stays, also
// when its target does not exist yet. False for a loop of links.
bool Target(const char *path, std::string &target, std::string &failure) {
    return FinalTarget(path, target, failure);
}

} // namespace

bool FinalTarget(const char *path, std::string &target, std::string &failure) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), link, sizeof link);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) {
            failure = current + ": " + Reason(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string to(link, static_cast<std::size_t>(n));
        current = to.front() == '/' ? to : Directory(current) + "/" + to;
    }
    failure = std::string(path) + ": " + Reason(ELOOP);
    return false;
}

namespace {

// Our temporaries: "." + the file's name + kTemporaryTag + the writer's
// process id + "-" + six random characters. The writer holds an advisory lock
// on it for as long as it lives, so neither a crash's leftover nor another
// program's file is ever taken for one in use, or the other way round.
constexpr std::string_view kTemporaryTag = ".ztx880q-";

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool PWriteAll(int fd, std::string_view bytes, off_t at, std::string &failure) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = Reason(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

// The save where the folder takes no new file but the file itself may be
// written (a shared folder): the file is written where it is. Room for the
// new length is taken first, and the part past the old end written and synced,
// so that a full disk or a quota fails before any old byte changes; only then
// are the old bytes overwritten and the file cut to its new length. What this
// cannot promise is the rename's all-or-nothing: a crash in the middle of the
// overwrite leaves the new start before the old rest.
bool WriteInPlace(const std::string &target, std::string_view bytes, std::string &failure) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = target + ": " + Reason(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = S_ISREG(st.st_mode) ? Reason(errno) : NotRegular(st.st_mode);
        ::close(fd);
        return false;
    }
    const FileSizeSignalIgnored noSignal;
    const off_t oldSize = st.st_size;
    const off_t newSize = static_cast<off_t>(bytes.size());
    bool ok = true;
    if (newSize > oldSize) {
        const int reserved = ::posix_fallocate(fd, oldSize, newSize - oldSize);
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
            failure = Reason(reserved);
            ok = false;
        }
        // Where the file system reserves nothing ahead, the write and the sync
        // of the new part are what find the disk full.
        if (ok)
            ok = PWriteAll(fd, bytes.substr(static_cast<std::size_t>(oldSize)), oldSize, failure);
        if (ok && ::fsync(fd) != 0) {
            failure = Reason(errno);
            ok = false;
        }
        if (!ok) {
            // Back to the old length: the old bytes were never touched.
            if (::ftruncate(fd, oldSize) == 0) ::fsync(fd);
            ::close(fd);
            return false;
        }
    }
    ok = PWriteAll(fd, bytes.substr(0, static_cast<std::size_t>(std::min(oldSize, newSize))), 0,
                   failure);
    if (ok && newSize < oldSize && ::ftruncate(fd, newSize) != 0) {
        failure = Reason(errno);
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        failure = Reason(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        failure = Reason(errno);
        ok = false;
    }
    return ok;
}

// Called once the new file's contents are on disk, just before it takes the
// target's name; false (with failure set) stops the replacement.
using BeforeRename = std::function<bool(const std::string &target, std::string &failure)>;

// The one way a file is replaced: fill writes the new contents into a new file
// beside it, and the rename happens only once they are all on disk. inPlace:
// the bytes to write where the folder takes no new file but the file may be
// written (the save of the settings themselves; a copy needs a new file).
bool ReplaceFileWith(const char *path, const std::function<bool(int, std::string &)> &fill,
                     std::string &failure, std::optional<std::string_view> inPlace = {},
                     const BeforeRename &beforeRename = {}) {
    std::string target;
    if (!Target(path, target, failure)) return false;
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        failure = target + ": " + Reason(errno);
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        failure = NotRegular(old.st_mode);
        return false;
    }
    // The rename would succeed anyway, but a file the user has made read-only
    // is theirs to keep.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        failure = target + ": " + Reason(errno);
        return false;
    }

    const std::string directory = Directory(target);
    std::string temporary = directory + "/." + BaseName(target) + std::string(kTemporaryTag) +
                            std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (exists && inPlace && (error == EACCES || error == EPERM))
            return WriteInPlace(target, *inPlace, failure);
        failure = "no new file can be made in the folder " + directory + ": " + Reason(error);
        return false;
    }
    // Held while the file is written: a start-up's clean-up of leftovers
    // passes it by (and by the pid in its name, on this machine).
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = true;
    if (exists) {
        // Ownership is kept where the user may keep it; the mode always.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not ours to give: keep ours */
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, NewFileMode()) == 0;
    }
    if (!ok) failure = Reason(errno);
    if (ok) {
        const FileSizeSignalIgnored noSignal;
        ok = fill(fd, failure);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = Reason(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = Reason(errno);
    }
    if (ok && beforeRename) ok = beforeRename(target, failure);
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = Reason(errno);
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Reads fd from its start in chunks, handing each to sink, which returns false
// to stop there. False, with why, when the seek or a read fails.
template <class Sink> bool ReadFromStart(int fd, std::string &why, Sink &&sink) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        why = Reason(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = Reason(errno);
            return false;
        }
        if (n == 0 || !sink(buffer, static_cast<std::size_t>(n))) return true;
    }
}

} // namespace

RegularFile::RegularFile(const char *path) {
    // A look before opening: opening some devices acts on them.
    struct stat st {};
    if (::stat(path, &st) != 0) {
        outcome_ = errno == ENOENT || errno == ENOTDIR ? Missing : Refused;
        failure_ = Reason(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        outcome_ = Refused;
        failure_ = NotRegular(st.st_mode);
        return;
    }
    // Non-blocking, in case it became a named pipe since the look.
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        outcome_ = errno == ENOENT ? Missing : Refused;
        failure_ = Reason(errno);
        return;
    }
    const bool looked = ::fstat(fd_, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        outcome_ = Refused;
        // A failed look leaves st as the first look found it: say why it failed.
        failure_ = looked ? NotRegular(st.st_mode) : Reason(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    outcome_ = Opened;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::Read(std::size_t limit, std::string &bytes, bool &oversized) {
    bytes.clear();
    oversized = false;
    if (fd_ < 0) {
        failure_ = Reason(EBADF);
        return false;
    }
    return ReadFromStart(fd_, failure_, [&](const char *chunk, std::size_t n) {
        const std::size_t room = limit - bytes.size();
        oversized = n > room;
        bytes.append(chunk, oversized ? room : n);
        return !oversized;
    });
}

bool RegularFile::HoldsTheSameAs(const char *other) {
    RegularFile copy(other);
    struct stat mine {
    }, theirs{};
    if (fd_ < 0 || copy.fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::fstat(copy.fd_, &theirs) != 0 ||
        mine.st_size != theirs.st_size)
        return false;
    // Compared a chunk at a time: a file of the size cap costs no second copy
    // in memory.
    std::string theirChunk;
    bool same = true;
    std::string why;
    if (::lseek(copy.fd_, 0, SEEK_SET) != 0) return false;
    const bool read = ReadFromStart(fd_, why, [&](const char *chunk, std::size_t n) {
        theirChunk.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(copy.fd_, theirChunk.data() + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        same = got == n && std::memcmp(chunk, theirChunk.data(), n) == 0;
        return same;
    });
    return read && same;
}

std::string BackupName(const std::string &backup, int generation) {
    return generation == 0 ? backup : backup + "." + std::to_string(generation);
}

bool RegularFile::KeepAsBackup(const char *backup, int keep, BackupKept &kept,
                               std::string &failure) {
    kept = {};
    if (fd_ < 0) {
        failure = failure_;
        return false;
    }
    const auto olderCopies = [&] {
        int older = 0;
        while (older + 1 < keep && ::access(BackupName(backup, older + 1).c_str(), F_OK) == 0)
            ++older;
        return older;
    };
    // A start that finds the same damaged file again (the program was ended
    // before it could save) keeps no second copy of it: that would push an
    // older, different copy out.
    if (HoldsTheSameAs(backup)) {
        kept.wasThere = true;
        kept.older = olderCopies();
        return true;
    }
    // The older copies move along only once the new copy is on disk, just
    // before it takes the name; the oldest beyond keep is dropped.
    const BeforeRename moveAlong = [&](const std::string &, std::string &why) {
        kept.dropped = keep > 1 && ::access(BackupName(backup, keep - 1).c_str(), F_OK) == 0;
        for (int generation = keep - 1; generation >= 1; --generation) {
            const std::string from = BackupName(backup, generation - 1);
            const std::string to = BackupName(backup, generation);
            if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
                why = "the older copy " + from + " cannot become " + to + ": " + Reason(errno);
                return false;
            }
        }
        return true;
    };
    const bool copied = ReplaceFileWith(
        backup,
        [this](int out, std::string &why) {
            bool written = true;
            return ReadFromStart(fd_, why,
                                 [&](const char *chunk, std::size_t n) {
                                     written = WriteAll(out, chunk, n, why);
                                     return written;
                                 }) &&
                   written;
        },
        failure, {}, moveAlong);
    if (copied) kept.older = olderCopies();
    return copied;
}

bool ReplaceFile(const char *path, std::string_view bytes, std::string &failure) {
    return ReplaceFileWith(
        path,
        [bytes](int out, std::string &why) {
            return WriteAll(out, bytes.data(), bytes.size(), why);
        },
        failure, bytes);
}

namespace {

bool IsTemporaryTail(std::string_view tail) {
    return tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// Whether name is one of our temporaries for a file named base, and the
// writer's process id it carries (0: the earlier naming, without one).
bool OurTemporary(std::string_view name, std::string_view base, pid_t &pid) {
    pid = 0;
    const std::string prefix = "." + std::string(base);
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    if (name.substr(0, kTemporaryTag.size()) == kTemporaryTag) {
        name.remove_prefix(kTemporaryTag.size());
        const auto dash = name.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 10) return false;
        long long id = 0;
        for (const char c : name.substr(0, dash)) {
            if (c < '0' || c > '9') return false;
            id = id * 10 + (c - '0');
        }
        pid = static_cast<pid_t>(id);
        return id > 0 && id <= INT_MAX && IsTemporaryTail(name.substr(dash + 1));
    }
    // Before the process id was in the name: "." + base + "." + six characters.
    return name.size() == 7 && name[0] == '.' && IsTemporaryTail(name.substr(1));
}

// A leftover nobody writes any more: not locked by its writer, and the writer
// is gone (its process, or, for the earlier naming, ten minutes of silence).
bool Abandoned(const std::string &file, pid_t pid) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool abandoned =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (abandoned && pid > 0) abandoned = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (abandoned && pid == 0) abandoned = std::time(nullptr) - st.st_mtime > 600;
    if (abandoned) abandoned = ::unlink(file.c_str()) == 0;
    ::close(fd); // the lock is held until the name is gone
    return abandoned;
}

} // namespace

std::vector<std::string> RemoveStaleTemporaries(const char *path) {
    std::vector<std::string> removed;
    std::string target, why;
    if (!Target(path, target, why)) target = path;
    // The saves' temporaries are beside the file a link points at, the
    // copies' beside the name the program was given.
    const std::string bases[][2] = {{Directory(target), BaseName(target)},
                                    {Directory(path), BaseName(path) + kBackupSuffix}};
    for (const auto &[folder, base] : bases) {
        DIR *dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (const dirent *entry = ::readdir(dir)) {
            pid_t pid = 0;
            if (!OurTemporary(entry->d_name, base, pid)) continue;
            const std::string file = folder + "/" + entry->d_name;
            if (Abandoned(file, pid)) removed.push_back(file);
        }
        ::closedir(dir);
    }
    return removed;
}
