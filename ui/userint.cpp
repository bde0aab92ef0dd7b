// The user-interface library on Qt 6 Widgets.
//
// A panel is a top-level QWidget built from a JSON resource; each control is a
// small box of widgets placed where the resource says. Callbacks are raised only
// from Qt's user-only signals (clicked, activated, sliderMoved, actionTriggered,
// editingFinished) or from event filters; every change the program makes goes
// through a QSignalBlocker, so a value set by the program never raises an event.
//
// Callbacks may discard the very panel that raised them, so the handlers keep
// only the (panel handle, control id) pair and look the control up again after
// every callback they raise.
#include "ui/userint.h"
#include "ui/userint_qt.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Kind { Command, CheckBox, Slide, Ring, ListBox, String, TextMsg, Decoration, Timer };

struct KindName {
    Kind kind;
    std::string_view name;
};
constexpr std::array kKindNames{
    KindName{Kind::Command, "command"}, KindName{Kind::CheckBox, "checkbox"},
    KindName{Kind::Slide, "slide"},     KindName{Kind::Ring, "ring"},
    KindName{Kind::ListBox, "listbox"}, KindName{Kind::String, "string"},
    KindName{Kind::TextMsg, "textmsg"}, KindName{Kind::Decoration, "decoration"},
    KindName{Kind::Timer, "timer"},
};

constexpr int kSlideDecimals = 4;
constexpr int kWheelNotch = 120; // angle delta of one notch, in eighths of a degree

class SlideDisplay;

struct Control {
    int id = 0;
    Kind kind = Kind::TextMsg;
    std::string constant, label, callbackName;
    CtrlCallbackPtr callback = nullptr;
    bool bound = false;

    QWidget *box = nullptr;   // what sits on the window (null for the timer)
    QWidget *input = nullptr; // what the user operates
    QSlider *slider = nullptr;
    SlideDisplay *display = nullptr;
    QComboBox *ring = nullptr;
    QListWidget *list = nullptr;
    QLineEdit *edit = nullptr;
    QLabel *text = nullptr;
    QCheckBox *check = nullptr;
    QTimer *timer = nullptr;

    // Numeric slide: the value is held here, exactly; the widgets only show it.
    float value = 0, min = 0, max = 0, increment = 0;
    int positions = 0;
    int wheelAccumulated = 0;

    bool dimmed = false, visible = true;
    int color = 0;
};

class PanelWidget;

struct Panel {
    int handle = 0;
    QPointer<PanelWidget> window;
    std::map<int, Control> controls; // node-based: control addresses stay put
    int closeControl = 0;            // the control a window close commits (0: none)
};

struct Runtime {
    QApplication *app = nullptr; // never destroyed: Qt must outlive every static
    int argc = 0;
    std::vector<std::string> argStore;
    std::vector<char *> argv;
    std::map<int, std::unique_ptr<Panel>> panels;
    int nextHandle = 1;
    std::span<const CallbackBinding> callbacks;
    std::vector<QEventLoop *> loops;
    int callbackDepth = 0;
    int popupDepth = 0;
    bool timersSuspended = false;
};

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

// Status of a (panel, control) lookup, for the public calls.
int Lookup(int panel, int control, Control **out) {
    if (!R().app) return UIE_NO_RUNTIME;
    if (!FindPanel(panel)) return UIE_BAD_PANEL;
    Control *c = FindControl(panel, control);
    if (!c) return UIE_BAD_CONTROL;
    *out = c;
    return 0;
}

void Raise(int panel, int control, int event, int data1 = 0, int data2 = 0) {
    Control *c = FindControl(panel, control);
    if (!c || !c->callback) return;
    CtrlCallbackPtr callback = c->callback;
    ++R().callbackDepth;
    callback(panel, control, event, nullptr, data1, data2);
    --R().callbackDepth;
}

// ---- numeric slide ---------------------------------------------------------

float Coerce(const Control &c, double v) {
    if (std::isnan(v) || v <= double(c.min)) return c.min;
    if (v >= double(c.max)) return c.max;
    return std::clamp(static_cast<float>(v), c.min, c.max);
}

float PositionValue(const Control &c, int position) {
    return Coerce(c, double(c.min) + double(position) * double(c.increment));
}

int ValuePosition(const Control &c, float v) {
    double k = std::round((double(v) - double(c.min)) / double(c.increment));
    return static_cast<int>(std::clamp(k, 0.0, double(c.positions)));
}

// The digital display of a slide. Its own value is only what it shows (rounded
// to the shown decimals); its steps go to the control so they keep every bit.
class SlideDisplay : public QDoubleSpinBox {
  public:
    std::function<void(int)> onStep;
    using QDoubleSpinBox::QDoubleSpinBox;
    void stepBy(int steps) override {
        if (onStep) onStep(steps);
    }
    // A number outside the range is taken and brought to the nearest limit on
    // Enter, rather than refused keystroke by keystroke.
    QValidator::State validate(QString &text, int &pos) const override {
        QValidator::State state = QDoubleSpinBox::validate(text, pos);
        if (state != QValidator::Invalid) return state;
        bool number = false;
        locale().toDouble(text.trimmed(), &number);
        return number ? QValidator::Intermediate : QValidator::Invalid;
    }
    void fixup(QString &input) const override {
        bool number = false;
        double v = locale().toDouble(input.trimmed(), &number);
        if (number && !std::isnan(v))
            input = textFromValue(std::clamp(v, minimum(), maximum()));
        else
            QDoubleSpinBox::fixup(input);
    }
};

void ShowSlide(Control &c, bool moveSlider = true) {
    const QSignalBlocker blockDisplay(c.display);
    c.display->setValue(double(c.value));
    if (moveSlider) {
        const QSignalBlocker blockSlider(c.slider);
        c.slider->setValue(ValuePosition(c, c.value));
    }
}

// A user's change of a slide's value: store, show, then raise the events.
void UserSetSlide(int panel, int control, float v, bool valueChanged, bool commit,
                  bool moveSlider) {
    Control *c = FindControl(panel, control);
    if (!c) return;
    c->value = v;
    ShowSlide(*c, moveSlider);
    if (valueChanged) Raise(panel, control, EVENT_VAL_CHANGED);
    if (commit) Raise(panel, control, EVENT_COMMIT);
}

// Turns wheel turns over a slide into wheel events for its callback, one per
// notch; the slide does not step by itself (the callback decides).
class WheelToEvent : public QObject {
  public:
    WheelToEvent(QObject *parent, int panel, int control)
        : QObject(parent), panel_(panel), control_(control) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        Control *c = FindControl(panel_, control_);
        if (!c || c->dimmed) return true;
        c->wheelAccumulated += static_cast<QWheelEvent *>(event)->angleDelta().y();
        int notches = c->wheelAccumulated / kWheelNotch;
        c->wheelAccumulated -= notches * kWheelNotch;
        const int action = notches > 0 ? MOUSE_WHEEL_SCROLL_UP : MOUSE_WHEEL_SCROLL_DOWN;
        for (int i = 0; i < std::abs(notches); ++i) {
            if (!FindControl(panel_, control_)) break;
            Raise(panel_, control_, EVENT_MOUSE_WHEEL_SCROLL, action);
        }
        return true;
    }

  private:
    int panel_, control_;
};

// Enter on the list commits its current item.
class ListEnterToCommit : public QObject {
  public:
    ListEnterToCommit(QObject *parent, int panel, int control)
        : QObject(parent), panel_(panel), control_(control) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                Raise(panel_, control_, EVENT_COMMIT);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    int panel_, control_;
};

// Closing the window is the quit command: a commit on the panel's close control.
// The window stays until the program discards the panel.
class PanelWidget : public QWidget {
  public:
    explicit PanelWidget(int handle) : handle_(handle) {}

  protected:
    void closeEvent(QCloseEvent *event) override {
        event->ignore();
        Panel *p = FindPanel(handle_);
        if (p && p->closeControl) Raise(handle_, p->closeControl, EVENT_COMMIT);
    }

  private:
    int handle_;
};

// ---- list box ----------------------------------------------------------------

// A list with items always has a current item.
void KeepCurrent(QListWidget *list, int preferred) {
    const QSignalBlocker block(list);
    if (list->count() == 0) return;
    list->setCurrentRow(std::clamp(preferred, 0, list->count() - 1));
}

// ---- resource --------------------------------------------------------------

QString ResolveResource(const char *name) {
    QString file = QString::fromUtf8(name);
    if (QDir::isAbsolutePath(file)) return file;
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(file);
    if (QFile::exists(beside)) return beside;
    return QDir(QStringLiteral(ZTX_DATA_DIR)).filePath(file);
}

CtrlCallbackPtr FindCallback(const std::string &name) {
    for (const CallbackBinding &b : R().callbacks)
        if (b.name && name == b.name) return b.function;
    return nullptr;
}

bool ParseKind(const QString &name, Kind *kind) {
    for (const KindName &k : kKindNames) {
        if (name.toStdString() == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

QColor ColorOf(int rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void ApplyColor(Control &c) {
    QWidget *w = c.edit ? static_cast<QWidget *>(c.edit) : c.text;
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, ColorOf(c.color));
    pal.setColor(QPalette::WindowText, ColorOf(c.color));
    w->setPalette(pal);
}

void ApplyFont(QWidget *w, const QJsonObject &font) {
    if (font.isEmpty()) return;
    QFont f = w->font();
    if (font.contains("family")) f.setFamily(font["family"].toString());
    if (font.contains("size")) f.setPointSizeF(font["size"].toDouble());
    if (font.contains("bold")) f.setBold(font["bold"].toBool());
    w->setFont(f);
}

// The control's label beside its input, as the resource places it.
QWidget *Boxed(QWidget *window, const QJsonObject &json, const QString &label, QWidget *input,
               QLabel **labelOut) {
    auto *box = new QWidget(window);
    QString pos = json["labelPos"].toString("top");
    auto *layout =
        new QBoxLayout(pos == "left" ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pos == "left" ? 6 : 1);
    if (!label.isEmpty()) {
        auto *l = new QLabel(label, box);
        l->setBuddy(input);
        layout->addWidget(l, 0);
        *labelOut = l;
    }
    input->setParent(box);
    layout->addWidget(input, 1);
    return box;
}

// Builds one control from its resource entry; false when the entry is invalid.
bool BuildControl(Panel &panel, const QJsonObject &json, Control &c) {
    QWidget *window = panel.window;
    const int h = panel.handle, id = c.id;
    const QString label = QString::fromStdString(c.label);
    QLabel *labelWidget = nullptr;

    switch (c.kind) {
    case Kind::Command: {
        QString shown = label;
        shown.replace("__", "&"); // a double underscore marks the mnemonic
        auto *b = new QPushButton(shown, window);
        QObject::connect(b, &QPushButton::clicked, [h, id] { Raise(h, id, EVENT_COMMIT); });
        c.box = c.input = b;
        break;
    }
    case Kind::CheckBox: {
        auto *b = new QCheckBox(label, window);
        b->setChecked(json["default"].toInt(0) != 0);
        QObject::connect(b, &QCheckBox::clicked, [h, id] { Raise(h, id, EVENT_COMMIT); });
        c.box = c.input = c.check = b;
        break;
    }
    case Kind::Slide: {
        if (!json["min"].isDouble() || !json["max"].isDouble() || !json["increment"].isDouble())
            return false;
        c.min = static_cast<float>(json["min"].toDouble());
        c.max = static_cast<float>(json["max"].toDouble());
        c.increment = static_cast<float>(json["increment"].toDouble());
        if (!(c.min < c.max) || !(c.increment > 0)) return false;
        c.positions = static_cast<int>(
            std::ceil((double(c.max) - double(c.min)) / double(c.increment) - 1e-6));
        c.value = Coerce(c, json["default"].toDouble(c.min));

        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        c.slider = new QSlider(Qt::Horizontal, row);
        c.slider->setRange(0, c.positions);
        c.slider->setSingleStep(1);
        c.slider->setPageStep(std::max(1, c.positions / 20));
        c.display = new SlideDisplay(row);
        c.display->setLocale(QLocale::c());
        c.display->setDecimals(kSlideDecimals);
        c.display->setRange(double(c.min), double(c.max));
        c.display->setButtonSymbols(QAbstractSpinBox::NoButtons);
        c.display->setKeyboardTracking(false);
        c.display->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
        c.display->setAlignment(Qt::AlignRight);
        c.display->setFixedWidth(json["displayWidth"].toInt(64));
        rowLayout->addWidget(c.slider, 1);
        rowLayout->addWidget(c.display, 0);
        c.box = Boxed(window, json, label, row, &labelWidget);
        c.input = c.box;
        ShowSlide(c);

        QObject::connect(c.slider, &QSlider::sliderMoved, [h, id](int position) {
            if (Control *s = FindControl(h, id))
                UserSetSlide(h, id, PositionValue(*s, position), true, false, false);
        });
        QObject::connect(c.slider, &QSlider::sliderReleased,
                         [h, id] { Raise(h, id, EVENT_COMMIT); });
        // Keys and clicks on the groove: one finished step each.
        QObject::connect(c.slider, &QSlider::actionTriggered, [h, id](int action) {
            if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
                return;
            Control *s = FindControl(h, id);
            if (!s) return;
            UserSetSlide(h, id, PositionValue(*s, s->slider->sliderPosition()), true, true, false);
        });
        c.display->onStep = [h, id](int steps) {
            Control *s = FindControl(h, id);
            if (!s || s->dimmed) return;
            UserSetSlide(h, id, Coerce(*s, double(s->value) + double(steps) * double(s->increment)),
                         true, true, true);
        };
        // A typed value: the display has already coerced it to the range.
        QObject::connect(c.display, &QDoubleSpinBox::editingFinished, [h, id] {
            Control *s = FindControl(h, id);
            if (!s) return;
            double typed = s->display->value();
            QString shownNow = s->display->textFromValue(double(s->value));
            if (s->display->textFromValue(typed) == shownNow) return; // nothing new typed
            UserSetSlide(h, id, Coerce(*s, typed), false, true, true);
        });
        auto *wheel = new WheelToEvent(c.box, h, id);
        c.slider->installEventFilter(wheel);
        c.display->installEventFilter(wheel);
        break;
    }
    case Kind::Ring: {
        auto *ring = new QComboBox;
        const QJsonArray items = json["items"].toArray();
        if (items.isEmpty()) return false;
        for (const QJsonValue &item : items) {
            QJsonArray pair = item.toArray();
            if (pair.size() != 2 || !pair[0].isString() || !pair[1].isDouble()) return false;
            ring->addItem(pair[0].toString(), pair[1].toInt());
        }
        int index = ring->findData(json["default"].toInt(items[0].toArray()[1].toInt()));
        if (index < 0) return false;
        ring->setCurrentIndex(index);
        ring->setMaxVisibleItems(json["visibleItems"].toInt(16));
        QObject::connect(ring, &QComboBox::activated, [h, id] { Raise(h, id, EVENT_COMMIT); });
        c.box = Boxed(window, json, label, ring, &labelWidget);
        c.input = c.ring = ring;
        break;
    }
    case Kind::ListBox: {
        auto *list = new QListWidget;
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        QObject::connect(list, &QListWidget::currentRowChanged, [h, id](int row) {
            if (row >= 0) Raise(h, id, EVENT_VAL_CHANGED);
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked,
                         [h, id] { Raise(h, id, EVENT_COMMIT); });
        // A click on the empty part of the list or a Ctrl-click on the current
        // item would leave nothing shown selected while the current item stays,
        // and the delete command would then remove an item the user cannot see.
        QObject::connect(list, &QListWidget::itemSelectionChanged, [list] {
            if (list->selectedItems().isEmpty()) KeepCurrent(list, list->currentRow());
        });
        list->installEventFilter(new ListEnterToCommit(list, h, id));
        c.box = Boxed(window, json, label, list, &labelWidget);
        c.input = c.list = list;
        break;
    }
    case Kind::String: {
        auto *edit = new QLineEdit(json["default"].toString());
        if (json["readOnly"].toBool(false)) {
            edit->setReadOnly(true);
            edit->setFocusPolicy(Qt::NoFocus);
        }
        if (json.contains("maxLength")) edit->setMaxLength(json["maxLength"].toInt());
        edit->setAlignment(json["align"].toString() == "center" ? Qt::AlignCenter : Qt::AlignLeft);
        ApplyFont(edit, json["font"].toObject());
        c.box = Boxed(window, json, label, edit, &labelWidget);
        c.input = c.edit = edit;
        break;
    }
    case Kind::TextMsg: {
        auto *t = new QLabel(label, window);
        ApplyFont(t, json["font"].toObject());
        if (json["align"].toString() == "right") t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        c.box = c.input = c.text = t;
        break;
    }
    case Kind::Decoration: {
        auto *f = new QFrame(window);
        f->setFrameShape(QFrame::StyledPanel);
        f->setFrameShadow(json["shadow"].toString() == "raised" ? QFrame::Raised : QFrame::Sunken);
        c.box = c.input = f;
        break;
    }
    case Kind::Timer: {
        double interval = json["interval"].toDouble(-1);
        if (!(interval > 0)) return false;
        c.timer = new QTimer(window);
        c.timer->setInterval(static_cast<int>(std::lround(interval * 1000)));
        QObject::connect(c.timer, &QTimer::timeout, [h, id] { FireTimer(h, id); });
        if (json["enabled"].toBool(true)) c.timer->start();
        return true;
    }
    }

    if (json.contains("color")) {
        c.color = json["color"].toString().mid(1).toInt(nullptr, 16);
        ApplyColor(c);
    }
    const QJsonArray rect = json["rect"].toArray();
    if (rect.size() != 4) return false;
    c.box->setGeometry(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
    c.visible = json["visible"].toBool(true);
    c.box->setVisible(c.visible);
    if (json["dimmed"].toBool(false)) {
        c.dimmed = true;
        c.box->setEnabled(false);
    }
    return true;
}

// Builds the panel from the resource; false when the resource is invalid.
bool BuildPanel(Panel &panel, const QJsonObject &json) {
    if (!json["width"].isDouble() || !json["height"].isDouble()) return false;
    panel.window->setWindowTitle(json["title"].toString());
    panel.window->setFixedSize(json["width"].toInt(), json["height"].toInt());

    std::set<std::string> missing;
    std::vector<QWidget *> decorations;
    const QJsonArray controls = json["controls"].toArray();
    if (controls.isEmpty()) return false;
    for (const QJsonValue &value : controls) {
        const QJsonObject cj = value.toObject();
        Control c;
        if (!cj["id"].isDouble() || !cj["constant"].isString()) return false;
        c.id = cj["id"].toInt();
        c.constant = cj["constant"].toString().toStdString();
        if (c.id <= 0 || panel.controls.count(c.id)) return false;
        if (!ParseKind(cj["kind"].toString(), &c.kind)) return false;
        c.label = cj["label"].toString().toStdString();
        c.callbackName = cj["callback"].toString().toStdString();
        if (!c.callbackName.empty()) {
            c.callback = FindCallback(c.callbackName);
            c.bound = c.callback != nullptr;
            if (!c.bound && missing.insert(c.callbackName).second)
                std::fprintf(stderr, "LoadPanel: no callback named %s; its controls have none\n",
                             c.callbackName.c_str());
        }
        Control &placed = panel.controls.emplace(c.id, std::move(c)).first->second;
        if (!BuildControl(panel, cj, placed)) return false;
        if (placed.kind == Kind::Decoration) decorations.push_back(placed.box);
    }
    // Frames lie under the controls they surround.
    for (QWidget *d : decorations)
        d->lower();

    if (json.contains("closeControl")) {
        std::string name = json["closeControl"].toString().toStdString();
        for (auto &[id, c] : panel.controls)
            if (c.constant == name) panel.closeControl = id;
        if (!panel.closeControl) return false;
    }
    return true;
}

void DeletePanel(std::unique_ptr<Panel> panel) {
    if (!panel->window) return;
    panel->window->hide();
    for (auto &[id, c] : panel->controls)
        if (c.timer) c.timer->stop();
    // A callback of this panel may still be on the stack.
    if (R().callbackDepth > 0 || R().popupDepth > 0)
        panel->window->deleteLater();
    else
        delete panel->window.data();
}

// ---- run-time initialisation -----------------------------------------------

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

// ---- public calls ------------------------------------------------------------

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

int LoadPanel(int parentPanel, const char *resourceFile, int panelResourceId) {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    if (!resourceFile) return UIE_NULL_ARGUMENT;
    Panel *parent = nullptr;
    if (parentPanel != 0 && !(parent = FindPanel(parentPanel))) return UIE_BAD_PANEL;

    QFile file(ResolveResource(resourceFile));
    if (!file.open(QIODevice::ReadOnly)) return UIE_BAD_RESOURCE;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return UIE_BAD_RESOURCE;

    QJsonObject panelJson;
    for (const QJsonValue &p : doc.object()["panels"].toArray())
        if (p.toObject()["id"].toInt(-1) == panelResourceId) panelJson = p.toObject();
    if (panelJson.isEmpty()) return UIE_BAD_RESOURCE;

    auto panel = std::make_unique<Panel>();
    panel->handle = r.nextHandle;
    panel->window = new PanelWidget(panel->handle);
    if (parent) panel->window->setParent(parent->window);
    panel->window->setObjectName(panelJson["constant"].toString());
    if (!BuildPanel(*panel, panelJson)) {
        delete panel->window.data();
        return UIE_BAD_RESOURCE;
    }
    int handle = r.nextHandle++;
    r.panels.emplace(handle, std::move(panel));
    return handle;
}

int DisplayPanel(int panel) {
    if (!R().app) return UIE_NO_RUNTIME;
    Panel *p = FindPanel(panel);
    if (!p || !p->window) return UIE_BAD_PANEL;
    p->window->show();
    p->window->activateWindow();
    return 0;
}

int DiscardPanel(int panel) {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    auto it = r.panels.find(panel);
    if (it == r.panels.end()) return UIE_BAD_PANEL;
    std::unique_ptr<Panel> gone = std::move(it->second);
    r.panels.erase(it);
    DeletePanel(std::move(gone));
    return 0;
}

int RunUserInterface() {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    QEventLoop loop;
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

int MessagePopup(const char *title, const char *message) {
    Runtime &r = R();
    if (!r.app) return UIE_NO_RUNTIME;
    QWidget *parent = QApplication::activeWindow();
    for (auto it = r.panels.begin(); !parent && it != r.panels.end(); ++it)
        if (it->second->window && it->second->window->isVisible()) parent = it->second->window;
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title ? title : ""),
                    QString::fromUtf8(message ? message : ""), QMessageBox::Ok, parent);
    ++r.popupDepth;
    box.exec();
    --r.popupDepth;
    return 0;
}

int GetCtrlVal(int panel, int control, int *value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!value) return UIE_NULL_ARGUMENT;
    switch (c->kind) {
    case Kind::CheckBox:
        *value = c->check->isChecked() ? 1 : 0;
        return 0;
    case Kind::Ring:
        *value = c->ring->currentData().toInt();
        return 0;
    case Kind::ListBox:
        *value = c->list->count() ? c->list->currentRow() : -1;
        return 0;
    default:
        return UIE_WRONG_TYPE;
    }
}

int GetCtrlVal(int panel, int control, float *value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!value) return UIE_NULL_ARGUMENT;
    if (c->kind != Kind::Slide) return UIE_WRONG_TYPE;
    *value = c->value;
    return 0;
}

namespace {
// Copies UTF-8 text into a caller's buffer of the given size: truncated at a
// whole character, always terminated, never past the end.
void CopyText(const QString &text, char *buffer, std::size_t size) {
    if (size == 0) return;
    QByteArray utf8 = text.toUtf8();
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(utf8.size()), size - 1);
    if (n < static_cast<std::size_t>(utf8.size()))
        while (n > 0 &&
               (static_cast<unsigned char>(utf8[static_cast<qsizetype>(n)]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, utf8.constData(), n);
    buffer[n] = '\0';
}
} // namespace

int GetCtrlValText(int panel, int control, char *buffer, std::size_t size) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!buffer) return UIE_NULL_ARGUMENT;
    switch (c->kind) {
    case Kind::String:
        CopyText(c->edit->text(), buffer, size);
        return 0;
    case Kind::TextMsg:
        CopyText(c->text->text(), buffer, size);
        return 0;
    case Kind::Ring:
        CopyText(c->ring->currentText(), buffer, size);
        return 0;
    default:
        return UIE_WRONG_TYPE;
    }
}

namespace {
int SetSlide(Control &c, double value) {
    c.value = Coerce(c, value);
    ShowSlide(c);
    return 0;
}

int SetIndex(Control &c, int index) {
    if (index < 0 || index >= c.list->count()) return UIE_BAD_INDEX;
    KeepCurrent(c.list, index);
    return 0;
}
} // namespace

int SetCtrlVal(int panel, int control, int value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    switch (c->kind) {
    case Kind::CheckBox: {
        const QSignalBlocker block(c->check);
        c->check->setChecked(value != 0);
        return 0;
    }
    case Kind::Ring: {
        int index = c->ring->findData(value);
        if (index < 0) return UIE_BAD_INDEX;
        const QSignalBlocker block(c->ring);
        c->ring->setCurrentIndex(index);
        return 0;
    }
    case Kind::ListBox:
        return SetIndex(*c, value);
    case Kind::Slide:
        return SetSlide(*c, value);
    default:
        return UIE_WRONG_TYPE;
    }
}

int SetCtrlVal(int panel, int control, double value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (c->kind == Kind::Slide) return SetSlide(*c, value);
    if (std::isnan(value) || std::fabs(value) > 2e9) return UIE_WRONG_TYPE;
    return SetCtrlVal(panel, control, static_cast<int>(value));
}

int SetCtrlVal(int panel, int control, const char *text) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    QString t = QString::fromUtf8(text ? text : "");
    switch (c->kind) {
    case Kind::String: {
        const QSignalBlocker block(c->edit);
        c->edit->setText(t);
        c->edit->setCursorPosition(0);
        return 0;
    }
    case Kind::TextMsg:
        c->text->setText(t);
        return 0;
    default:
        return UIE_WRONG_TYPE;
    }
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    switch (attribute) {
    case ATTR_DIMMED:
        if (!c->box) return UIE_BAD_ATTRIBUTE;
        c->dimmed = value != 0;
        c->box->setEnabled(!c->dimmed);
        return 0;
    case ATTR_VISIBLE:
        if (!c->box) return UIE_BAD_ATTRIBUTE;
        c->visible = value != 0;
        c->box->setVisible(c->visible);
        return 0;
    case ATTR_STATUS_COLOR:
        if (!c->edit && !c->text) return UIE_BAD_ATTRIBUTE;
        c->color = value & 0xFFFFFF;
        ApplyColor(*c);
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!value) return UIE_NULL_ARGUMENT;
    switch (attribute) {
    case ATTR_DIMMED:
        *value = c->dimmed ? 1 : 0;
        return 0;
    case ATTR_VISIBLE:
        *value = c->visible ? 1 : 0;
        return 0;
    case ATTR_STATUS_COLOR:
        *value = c->color;
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

namespace {
QWidget *FocusTarget(Control &c) {
    if (c.kind == Kind::Slide) return c.display;
    return c.input;
}
} // namespace

int SetActiveCtrl(int panel, int control) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    QWidget *target = FocusTarget(*c);
    if (!target) return UIE_BAD_CONTROL;
    target->setFocus(Qt::OtherFocusReason);
    return 0;
}

int GetActiveCtrl(int panel) {
    if (!R().app) return UIE_NO_RUNTIME;
    Panel *p = FindPanel(panel);
    if (!p || !p->window) return UIE_BAD_PANEL;
    QWidget *focus = p->window->focusWidget();
    for (auto &[id, c] : p->controls) {
        QWidget *target = FocusTarget(c);
        if (target && focus && (focus == target || target->isAncestorOf(focus))) return id;
    }
    return 0;
}

namespace {
int LookupList(int panel, int control, Control **c) {
    if (int e = Lookup(panel, control, c)) return e;
    return (*c)->kind == Kind::ListBox ? 0 : UIE_WRONG_TYPE;
}
} // namespace

int InsertListItem(int panel, int control, int position, const char *label, int value) {
    Control *c = nullptr;
    if (int e = LookupList(panel, control, &c)) return e;
    QListWidget *list = c->list;
    const int count = list->count();
    if (position == -1) position = count;
    if (position < 0 || position > count) return UIE_BAD_INDEX;
    const int current = list->currentRow();
    {
        const QSignalBlocker block(list);
        auto *item = new QListWidgetItem(QString::fromUtf8(label ? label : ""));
        item->setData(Qt::UserRole, value);
        list->insertItem(position, item);
    }
    // The same item stays current; an empty list gets the new one.
    KeepCurrent(list, count == 0 ? 0 : (position <= current ? current + 1 : current));
    return 0;
}

int DeleteListItem(int panel, int control, int position, int count) {
    Control *c = nullptr;
    if (int e = LookupList(panel, control, &c)) return e;
    QListWidget *list = c->list;
    const int n = list->count();
    if (position < 0 || position >= n) return UIE_BAD_INDEX;
    if (count < 0 || count > n - position) count = n - position; // -1: to the end
    const int current = list->currentRow();
    {
        const QSignalBlocker block(list);
        for (int i = 0; i < count; ++i)
            delete list->takeItem(position);
    }
    int next = current;
    if (current >= position + count)
        next = current - count;
    else if (current >= position)
        next = position; // the item that moved into its place, or the new last
    KeepCurrent(list, next);
    return 0;
}

int GetNumListItems(int panel, int control, int *count) {
    Control *c = nullptr;
    if (int e = LookupList(panel, control, &c)) return e;
    if (!count) return UIE_NULL_ARGUMENT;
    *count = c->list->count();
    return 0;
}

int GetCtrlIndex(int panel, int control, int *index) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!index) return UIE_NULL_ARGUMENT;
    if (c->kind == Kind::Ring) {
        *index = c->ring->currentIndex();
        return 0;
    }
    if (c->kind != Kind::ListBox) return UIE_WRONG_TYPE;
    *index = c->list->count() ? c->list->currentRow() : -1;
    return 0;
}

int SetCtrlIndex(int panel, int control, int index) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (c->kind == Kind::Ring) {
        if (index < 0 || index >= c->ring->count()) return UIE_BAD_INDEX;
        const QSignalBlocker block(c->ring);
        c->ring->setCurrentIndex(index);
        return 0;
    }
    if (c->kind != Kind::ListBox) return UIE_WRONG_TYPE;
    return SetIndex(*c, index);
}

int GetLabelFromIndexText(int panel, int control, int index, char *buffer, std::size_t size) {
    Control *c = nullptr;
    if (int e = Lookup(panel, control, &c)) return e;
    if (!buffer) return UIE_NULL_ARGUMENT;
    if (c->kind == Kind::Ring) {
        if (index < 0 || index >= c->ring->count()) return UIE_BAD_INDEX;
        CopyText(c->ring->itemText(index), buffer, size);
        return 0;
    }
    if (c->kind != Kind::ListBox) return UIE_WRONG_TYPE;
    if (index < 0 || index >= c->list->count()) return UIE_BAD_INDEX;
    CopyText(c->list->item(index)->text(), buffer, size);
    return 0;
}

// ---- the Qt side, for tests ----------------------------------------------------

QWidget *PanelWindow(int panel) {
    Panel *p = FindPanel(panel);
    return p ? p->window.data() : nullptr;
}

QWidget *CtrlWidget(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->input : nullptr;
}

QSlider *CtrlSlider(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->slider : nullptr;
}

QDoubleSpinBox *CtrlDisplay(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->display : nullptr;
}

QComboBox *CtrlRing(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->ring : nullptr;
}

QListWidget *CtrlList(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->list : nullptr;
}

QTimer *CtrlTimer(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->timer : nullptr;
}

bool DescribeCtrl(int panel, int control, CtrlDescription *out) {
    Control *c = FindControl(panel, control);
    if (!c || !out) return false;
    out->constant = c->constant;
    out->kind =
        std::string(std::find_if(kKindNames.begin(), kKindNames.end(), [c](const KindName &k) {
                        return k.kind == c->kind;
                    })->name);
    out->label = c->label;
    out->callbackName = c->callbackName;
    out->bound = c->bound;
    return true;
}

std::vector<int> CtrlIds(int panel) {
    std::vector<int> ids;
    if (Panel *p = FindPanel(panel))
        for (auto &[id, c] : p->controls)
            ids.push_back(id);
    return ids;
}

void FireTimer(int panel, int control) {
    const Runtime &r = R();
    // Ticks belong to the running event loop, never to a message box's.
    if (r.loops.empty() || r.popupDepth > 0 || r.timersSuspended) return;
    Raise(panel, control, EVENT_TIMER_TICK);
}

int EventLoopDepth() {
    return static_cast<int>(R().loops.size());
}
