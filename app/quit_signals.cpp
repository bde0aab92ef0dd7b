#include "app/quit_signals.h"
#include "platform/platform.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};
// A second signal this soon after the first is a double key press or a
// supervisor's repeat, not a quit that hangs: the save under way must finish.
constexpr std::int64_t kRepeatIgnoredNs = 5'000'000'000;

// The signal handler's end of the socket pair, and the notifier's.
int signalWrite = -1;
int signalRead = -1;
std::array<struct sigaction, kQuitSignals.size()> previousActions{};
std::array<bool, kQuitSignals.size()> handled{};
std::unique_ptr<QSocketNotifier> notifier;
QMetaObject::Connection sessionEnd;
QuitRequests::Quit activeQuit = nullptr;
// When the first quit signal came (MonotonicNs), kNoSignalYet before it. The
// handler is the only writer, and the quit signals are blocked while it runs.
constexpr std::int64_t kNoSignalYet = -1;
std::atomic<std::int64_t> firstSignalNs{kNoSignalYet};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

void Tell(const char *line, std::size_t length) {
    if (::write(STDERR_FILENO, line, length) < 0) {
    }
}

// Only async-signal-safe calls here (write, MonotonicNs, sigaction, raise);
// the quit itself runs from the event loop.
extern "C" void OnQuitSignal(int signal) {
    const int saved = errno;
    const std::int64_t now = MonotonicNs();
    const std::int64_t first = firstSignalNs.load();
    if (first == kNoSignalYet) {
        firstSignalNs.store(now);
        const char byte = static_cast<char>(signal);
        // A full socket already holds a request: this one changes nothing.
        if (::write(signalWrite, &byte, 1) < 0) {
        }
    } else if (now - first < kRepeatIgnoredNs) {
        static constexpr char kIgnored[] =
            "ztx880q: quitting, the settings are being saved; this second signal is ignored "
            "(one sent 5 s after the first ends the program without waiting)\n";
        Tell(kIgnored, sizeof kIgnored - 1);
    } else {
        // The quit has had its time and hangs: this signal ends the program
        // the default way, once the handler returns.
        static constexpr char kEnding[] =
            "ztx880q: the quit has not ended 5 s after the first signal; ending without it\n";
        Tell(kEnding, sizeof kEnding - 1);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    }
    errno = saved;
}

void OnSignalByte() {
    char bytes[16];
    while (::read(signalRead, bytes, sizeof bytes) > 0) {
    }
    if (activeQuit) activeQuit();
}

// Qt ends the program with exit() when the display connection breaks.
extern "C" void OnExit() {
    if (activeQuit) activeQuit();
}

} // namespace

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

QuitRequests::QuitRequests(Quit quit) {
    activeQuit = quit;
    static const bool exitHandlerSet = std::atexit(OnExit) == 0;
    (void)exitHandlerSet;

    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        sessionEnd =
            QObject::connect(app, &QGuiApplication::commitDataRequest, [](QSessionManager &) {
                if (activeQuit) activeQuit();
            });

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
    signalWrite = ends[0];
    signalRead = ends[1];
    notifier = std::make_unique<QSocketNotifier>(signalRead, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { OnSignalByte(); });

    firstSignalNs.store(kNoSignalYet);
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (const int signal : kQuitSignals)
        sigaddset(&quitSignals, signal);
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kQuitSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue; // started under nohup: stays so
        struct sigaction action {};
        action.sa_handler = OnQuitSignal;
        // One handler at a time: a SIGTERM landing inside the SIGINT handler
        // must see the first signal's time.
        action.sa_mask = quitSignals;
        action.sa_flags = SA_RESTART;
        handled[i] = sigaction(kQuitSignals[i], &action, &previousActions[i]) == 0;
    }
}

QuitRequests::~QuitRequests() {
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        if (handled[i]) sigaction(kQuitSignals[i], &previousActions[i], nullptr);
    handled.fill(false);
    notifier.reset();
    if (signalWrite >= 0) ::close(signalWrite);
    if (signalRead >= 0) ::close(signalRead);
    signalWrite = signalRead = -1;
    QObject::disconnect(sessionEnd);
    activeQuit = nullptr;
}
