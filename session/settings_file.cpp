// The settings file of this run and its lock; see settings_file.h.
#include "session/settings_file.h"

#include "settings/safe_file.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string settingsPath = kSettingsFile;
// The two locks of the file: beside it, and in the machine's lock folder.
std::array<int, 2> lockFds{-1, -1};
bool heldElsewhere = false;
std::string heldReason;

// Folders every process of the machine can make a file in, whoever runs it:
// the first of them that exists takes the machine-wide lock, so every
// instance picks the same one.
constexpr std::array kMachineLockFolders{"/run/lock", "/var/lock", "/dev/shm", "/tmp"};

// The process id written in a lock file by the process that holds it, or "".
std::string holderOf(int fd) {
    char text[32] = "";
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "";
    text[n] = '\0';
    std::string pid(text);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    // Only a number is told: the file may have been written by anyone.
    if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos)
        return "";
    return pid;
}

std::string Folder(const std::string &file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string Base(const std::string &file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The machine-wide lock of the file target: named by the device and inode of
// its folder and by its name, which are the same whatever path leads there (a
// link, a bind mount, "..") and stay the same when a save replaces the file.
// Empty when there is no such folder.
std::string MachineLockPath(const std::string &target) {
    struct stat folder {};
    if (::stat(Folder(target).c_str(), &folder) != 0) return {};
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a of the file's name
    for (const unsigned char c : Base(target)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    for (const char *lockFolder : kMachineLockFolders) {
        struct stat st {};
        if (::stat(lockFolder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        char name[128];
        std::snprintf(name, sizeof name, "/ztx880q-settings-%llx-%llx-%016llx.lock",
                      static_cast<unsigned long long>(folder.st_dev),
                      static_cast<unsigned long long>(folder.st_ino),
                      static_cast<unsigned long long>(hash));
        return lockFolder + std::string(name);
    }
    return {};
}

enum class Take { Held, HeldElsewhere, Unavailable };

// Opens the lock file at path (made when missing) and tries to lock it. A file
// another user made may be only readable: a lock needs no more.
Take TakeLock(const std::string &path, bool shared, int &fd, std::string &holder,
              std::string &why) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                shared ? 0666 : 0644);
    if (fd >= 0 && shared) {
        // Whoever comes next, of any user, can say who holds it; the umask
        // would keep them from that.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666)
            ::fchmod(fd, 0666);
    }
    // A sticky folder refuses O_CREAT on another user's file (protected_regular).
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM) && ::access(path.c_str(), F_OK) == 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return Take::Unavailable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        ::close(fd);
        fd = -1;
        return Take::Unavailable;
    }
    // flock, not fcntl: its lock belongs to the open file, so nothing else this
    // process opens and closes on the same file can drop it by accident.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        holder = holderOf(fd);
        ::close(fd);
        fd = -1;
        if (error != EWOULDBLOCK) {
            why = "cannot lock " + path + ": " + std::strerror(error);
            return Take::Unavailable;
        }
        return Take::HeldElsewhere;
    }
    // Who holds it, for the message of a second process.
    char pid[32];
    const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid, std::size_t(n), 0) != n) {
        // Read-only, or the disk is full: the lock holds all the same; only
        // the message of a second process is poorer.
    }
    return Take::Held;
}

} // namespace

SettingsLock UseSettingsFile(const std::string &path, std::string *problem) {
    ReleaseSettingsFile();
    settingsPath = path.empty() ? std::string(kSettingsFile) : path;
    heldElsewhere = false;
    heldReason.clear();

    const QString folder = QFileInfo(QString::fromStdString(settingsPath)).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (problem) *problem = "cannot make the folder " + folder.toStdString();
        return SettingsLock::Unavailable;
    }

    // The lock follows the file a save writes, so that two names of one file
    // (a link and its target) share it. It is taken twice: beside the file,
    // and in the machine's lock folder, which every user can reach even where
    // the file's own folder takes no new file (a read-only folder with a
    // writable file). Either one held by another process is enough to know.
    std::string target, why;
    if (!FinalTarget(settingsPath.c_str(), target, why)) target = settingsPath;
    const std::array<std::string, 2> lockPaths{target + ".lock", MachineLockPath(target)};
    std::string reasons;
    bool held = false;
    for (std::size_t i = 0; i < lockPaths.size(); ++i) {
        if (lockPaths[i].empty()) {
            reasons += (reasons.empty() ? "" : "; ") + std::string("no machine-wide lock folder");
            continue;
        }
        std::string holder, failure;
        switch (TakeLock(lockPaths[i], i == 1, lockFds[i], holder, failure)) {
        case Take::Held:
            held = true;
            break;
        case Take::Unavailable:
            reasons += (reasons.empty() ? "" : "; ") + failure;
            break;
        case Take::HeldElsewhere:
            ReleaseSettingsFile();
            heldElsewhere = true;
            heldReason = "another program" +
                         (holder.empty() ? std::string() : " (process " + holder + ")") +
                         " holds " + FullPath(settingsPath.c_str()) +
                         "; this one runs with the presets it read and does not save them";
            return SettingsLock::HeldElsewhere;
        }
    }
    if (held) return SettingsLock::Held;
    if (problem) *problem = reasons;
    return SettingsLock::Unavailable;
}

const char *SettingsFile() {
    return settingsPath.c_str();
}

bool MaySaveSettings() {
    return !heldElsewhere;
}

const std::string &SettingsHeldReason() {
    return heldReason;
}

void ReleaseSettingsFile() {
    // The lock files stay: removed, a process that had just opened one would
    // lock the old file while the next one creates and locks a new one.
    for (int &fd : lockFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}
