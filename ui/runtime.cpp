// The run time: the application object (after a probe that the display can be
// opened), the panels' registry, the event loop, the timer's ticks and the
// message box.
#include "ui/object_tree.h"
#include "ui/ui_internal.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ui {

Runtime &R() {
    static Runtime *runtime = new Runtime; // reachable for the whole run, by design
    return *runtime;
}

Panel *FindPanel(int handle) {
    auto it = R().panels.find(handle);
    return it == R().panels.end() ? nullptr : it->second.get();
}

Control *FindControl(int handle, int id) {
    Panel *p = FindPanel(handle);
    if (!p) return nullptr;
    auto it = p->controls.find(id);
    return it == p->controls.end() ? nullptr : &it->second;
}

int Lookup(int panel, int control, Control **out) {
    if (!R().app) return UIE_NO_RUNTIME;
    if (!FindPanel(panel)) return UIE_BAD_PANEL;
    Control *c = FindControl(panel, control);
    if (!c) return UIE_BAD_CONTROL;
    *out = c;
    return 0;
}

int Raise(int panel, int control, int event, int data1, int data2) {
    Control *c = FindControl(panel, control);
    if (!c || !c->callback) return 0;
    CtrlCallbackPtr callback = c->callback;
    ++R().callbackDepth;
    const int result = callback(panel, control, event, nullptr, data1, data2);
    --R().callbackDepth;
    return result;
}

void TimerTick(int panel, int control) {
    const Runtime &r = R();
    // Ticks belong to the running event loop, never to a message box's.
    if (r.loops.empty() || r.popupDepth > 0 || r.timersSuspended) return;
    Raise(panel, control, EVENT_TIMER_TICK);
}

namespace {

// The platform plug-in Qt will load: -platform, else QT_QPA_PLATFORM, else the default.
std::string RequestedPlatform(int argc, char *argv[]) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && argv[i + 1] &&
            (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0))
            return argv[i + 1];
    const char *env = std::getenv("QT_QPA_PLATFORM");
    return env ? env : "";
}

bool NeedsNoDisplay(const std::string &platform) {
    std::string name = platform.substr(0, platform.find_first_of(":;"));
    return name == "offscreen" || name == "minimal";
}

extern "C" void ProbeAborted(int) {
    _exit(1);
}

// Qt ends the process with abort() when its platform plug-in cannot open a
// display. So the plug-in is first brought up in a child process: if the child
// gets through, so will we.
bool DisplayUsable(int argc, char *argv[]) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        struct rlimit noCore {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGABRT, ProbeAborted);
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, STDERR_FILENO);
        std::vector<char *> args(argv, argv + argc);
        args.push_back(nullptr);
        int n = argc;
        QGuiApplication probe(n, args.data());
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

} // namespace ui

using namespace ui;

void SetCallbackTable(std::span<const CallbackBinding> table) {
    R().callbacks = table;
}

int InitUserInterface(int argc, char *argv[]) {
    Runtime &r = R();
    if (r.app) return 1;
    if (QCoreApplication::instance()) return 0; // someone else's run time, not ours
    r.argStore.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        r.argStore.emplace_back(argv[i]);
    if (r.argStore.empty()) r.argStore.emplace_back("ztx880q");
    r.argv.clear();
    for (std::string &s : r.argStore)
        r.argv.push_back(s.data());
    r.argc = static_cast<int>(r.argStore.size());
    r.argv.push_back(nullptr);

    if (!NeedsNoDisplay(RequestedPlatform(r.argc, r.argv.data())) &&
        !DisplayUsable(r.argc, r.argv.data())) {
        std::fprintf(stderr, "%s: cannot open a display\n", r.argv[0]);
        return 0;
    }
    r.app = new QApplication(r.argc, r.argv.data());
    r.app->setQuitOnLastWindowClosed(false);
    return 1;
}

int RunUserInterface() {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    QEventLoop loop(r.app);
    loop.setObjectName(kRunLoopName);
    r.loops.push_back(&loop);
    int code = loop.exec();
    r.loops.pop_back();
    return code;
}

int QuitUserInterface(int returnCode) {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    // Takes effect when the running callback returns to the loop.
    if (!r.loops.empty()) r.loops.back()->exit(returnCode);
    return 0;
}

int SuspendTimerCallbacks() {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    r.timersSuspended = true;
    return 0;
}

int ResumeTimerCallbacks() {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    r.timersSuspended = false;
    return 0;
}

namespace {

// The message boxes now open, innermost last, for ClosePopups.
std::vector<QMessageBox *> openPopups;
// Without a display nobody can answer a box: each is one line on stderr,
// after this prefix, and takes its default answer.
std::string popupsToStderr;
bool popupsOnStderr = false;

// "prefix: title: message", the message's lines joined by spaces.
void PopupLine(const char *title, const char *message, const char *answer) {
    std::string line = popupsToStderr;
    if (title && *title) line += std::string(title) + ": ";
    for (const char *c = message ? message : ""; *c; ++c) {
        if (*c != '\n') {
            line += *c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (answer) line += std::string(" [") + answer + "]";
    std::fprintf(stderr, "%s\n", line.c_str());
}

QWidget *PopupParent() {
    QWidget *parent = QApplication::activeWindow();
    for (auto it = R().panels.begin(); !parent && it != R().panels.end(); ++it)
        if (it->second->window && it->second->window->isVisible()) parent = it->second->window;
    return parent;
}

// Where a box of the given frame size stands centred on its owner's window
// (on the screen, without one), kept on that screen.
QPoint CentredFrameAt(const QWidget *owner, QSize frame) {
    const QScreen *screen = owner ? owner->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QRect over = owner ? owner->frameGeometry() : room;
    QPoint at = over.center() - QPoint(frame.width() / 2, frame.height() / 2);
    if (room.isValid()) {
        at.setX(std::clamp(at.x(), room.left(),
                           std::max(room.left(), room.right() + 1 - frame.width())));
        at.setY(std::clamp(at.y(), room.top(),
                           std::max(room.top(), room.bottom() + 1 - frame.height())));
    }
    return at;
}

// A message box centred on the window it belongs to. It places itself once it
// knows its own size (a message box sizes itself as it is shown), before it is
// mapped. A window shown a moment before is placed by the window manager only
// once it is mapped, so its place may still be a guess then: while the box is
// young it follows its window to where the window manager puts it.
class CentredBox : public QMessageBox {
  public:
    CentredBox(const char *title, const char *text, StandardButtons buttons, QWidget *parent)
        : QMessageBox(QMessageBox::NoIcon, QString::fromUtf8(title ? title : ""),
                      QString::fromUtf8(text ? text : ""), buttons, parent),
          owner_(parent ? parent->window() : nullptr) {
        if (owner_) owner_->installEventFilter(this);
    }
    ~CentredBox() override {
        if (owner_) owner_->removeEventFilter(this);
    }

  protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);
        shown_.start();
        centre();
        // Once mapped its own frame is known: placed again by it.
        QTimer::singleShot(0, this, [this] {
            if (young()) centre();
        });
    }
    void resizeEvent(QResizeEvent *event) override {
        QMessageBox::resizeEvent(event);
        if (young()) centre();
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == owner_ && young() &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            centre();
        return QMessageBox::eventFilter(watched, event);
    }

  private:
    static constexpr int kFollowMs = 2000;

    bool young() const { return isVisible() && shown_.isValid() && shown_.elapsed() < kFollowMs; }

    void centre() {
        // Until it is mapped the box's own frame is not known: the owner's
        // frame is the best guess.
        const auto marginsOf = [](const QWidget *w) {
            const QRect outer = w->frameGeometry(), inner = w->geometry();
            return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                            outer.right() - inner.right(), outer.bottom() - inner.bottom());
        };
        QMargins frame = marginsOf(this);
        if (frame.isNull() && owner_) frame = marginsOf(owner_);
        // A window's move() places its frame.
        move(CentredFrameAt(owner_, size().grownBy(frame)));
    }

    QPointer<QWidget> owner_;
    QElapsedTimer shown_;
};

void RunPopup(QMessageBox &box) {
    Runtime &r = R();
    openPopups.push_back(&box);
    ++r.popupDepth;
    box.exec();
    --r.popupDepth;
    openPopups.erase(std::find(openPopups.begin(), openPopups.end(), &box));
}

} // namespace

void SetPopupsToStderr(const char *prefix) {
    popupsOnStderr = prefix != nullptr;
    popupsToStderr = prefix ? std::string(prefix) + ": " : std::string();
}

void QuietToolkitWarnings() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
}

int MessagePopup(const char *title, const char *message) {
    if (!R().app) return UIE_NO_RUNTIME;
    if (popupsOnStderr) {
        PopupLine(title, message, nullptr);
        return 0;
    }
    CentredBox box(title, message, QMessageBox::Ok, PopupParent());
    RunPopup(box);
    return 0;
}

int ChoicePopup(const char *title, const char *message, const char *first, const char *second,
                const char *dismiss) {
    if (!R().app) return UIE_NO_RUNTIME;
    if (popupsOnStderr) {
        PopupLine(title, message, first ? first : "");
        return 1;
    }
    CentredBox box(title, message, QMessageBox::NoButton, PopupParent());
    QPushButton *one =
        box.addButton(QString::fromUtf8(first ? first : ""), QMessageBox::AcceptRole);
    QPushButton *two =
        box.addButton(QString::fromUtf8(second ? second : ""), QMessageBox::DestructiveRole);
    box.setDefaultButton(one);
    if (dismiss)
        box.setEscapeButton(box.addButton(QString::fromUtf8(dismiss), QMessageBox::RejectRole));
    else
        box.setEscapeButton(one);
    RunPopup(box);
    if (box.clickedButton() == one) return 1;
    return box.clickedButton() == two ? 2 : 0;
}

int ClosePopups() {
    if (!R().app) return UIE_NO_RUNTIME;
    // Innermost first; each returns from its exec once the caller's event is done.
    for (auto it = openPopups.rbegin(); it != openPopups.rend(); ++it)
        (*it)->done(QDialog::Rejected);
    return 0;
}
