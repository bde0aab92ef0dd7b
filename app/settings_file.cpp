// The settings file of this run and its lock; see settings_file.h.
#include "app/settings_file.h"

#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string settingsPath = kSettingsFile;
int lockFd = -1;
bool heldElsewhere = false;
std::string heldReason;

// The process id written in a lock file by the process that holds it, or "".
std::string holderOf(int fd) {
    char text[32] = "";
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "";
    text[n] = '\0';
    std::string pid(text);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid;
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

    // flock, not fcntl: its lock belongs to the open file, so nothing else this
    // process opens and closes on the same file can drop it by accident.
    const std::string lockPath = settingsPath + ".lock";
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) {
        if (problem) *problem = "cannot open " + lockPath + ": " + std::strerror(errno);
        return SettingsLock::Unavailable;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        const std::string holder = holderOf(lockFd);
        ::close(lockFd);
        lockFd = -1;
        if (why != EWOULDBLOCK) {
            if (problem) *problem = "cannot lock " + lockPath + ": " + std::strerror(why);
            return SettingsLock::Unavailable;
        }
        heldElsewhere = true;
        heldReason = "another program" +
                     (holder.empty() ? std::string() : " (process " + holder + ")") + " holds " +
                     FullPath(settingsPath.c_str()) +
                     "; this one runs with the presets it read and does not save them";
        return SettingsLock::HeldElsewhere;
    }
    // Who holds it, for the message of a second process.
    char pid[32];
    const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(lockFd, 0) != 0 || ::pwrite(lockFd, pid, std::size_t(n), 0) != n) {
        // The lock holds all the same; only the message of a second process is poorer.
    }
    return SettingsLock::Held;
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
    if (lockFd < 0) return;
    // The lock file stays: removed, a process that had just opened it would
    // lock the old file while the next one creates and locks a new one.
    ::close(lockFd);
    lockFd = -1;
}
