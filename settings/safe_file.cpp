#include "settings/safe_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// The file a save must replace: a symbolic link's target, so the link stays.
std::string Target(const char *path) {
    struct stat link {};
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved)) return resolved;
    }
    return path;
}

std::string Directory(const std::string &file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The one way a file is replaced: fill writes the new contents into a new file
// beside it, and the rename happens only once they are all on disk.
bool ReplaceFileWith(const char *path, const std::function<bool(int, std::string &)> &fill,
                     std::string &failure) {
    const std::string target = Target(path);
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
    const auto slash = target.rfind('/');
    std::string temporary = directory + "/." +
                            (slash == std::string::npos ? target : target.substr(slash + 1)) +
                            ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        failure = "no new file can be made in the folder " + directory + ": " + Reason(errno);
        return false;
    }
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

bool RegularFile::CopyTo(const char *target, std::string &failure) {
    if (fd_ < 0) {
        failure = failure_;
        return false;
    }
    return ReplaceFileWith(
        target,
        [this](int out, std::string &why) {
            bool written = true;
            return ReadFromStart(fd_, why,
                                 [&](const char *chunk, std::size_t n) {
                                     written = WriteAll(out, chunk, n, why);
                                     return written;
                                 }) &&
                   written;
        },
        failure);
}

bool ReplaceFile(const char *path, std::string_view bytes, std::string &failure) {
    return ReplaceFileWith(
        path,
        [bytes](int out, std::string &why) {
            return WriteAll(out, bytes.data(), bytes.size(), why);
        },
        failure);
}
