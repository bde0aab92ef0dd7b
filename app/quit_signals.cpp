#include "app/quit_signals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// The signal handler's end of the socket pair, and the notifier's.
int signalWrite = -1;
int signalRead = -1;
std::array<struct sigaction, kQuitSignals.size()> previousActions{};
std::array<bool, kQuitSignals.size()> handled{};
std::unique_ptr<QSocketNotifier> notifier;
QMetaObject::Connection sessionEnd;
QuitRequests::Quit activeQuit = nullptr;

// Nothing but write() is safe here; the quit runs from the event loop.
extern "C" void OnQuitSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // A full socket already holds a request: this one changes nothing.
    if (::write(signalWrite, &byte, 1) < 0) {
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

    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kQuitSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue; // started under nohup: stays so
        struct sigaction action {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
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
