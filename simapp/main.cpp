// ztx880q-sim: the panel program on the simulated instrument, in real time, with
// the instrument's own window beside the panel.
#include "app/shell.h"
#include "app/start.h"
#include "sim/sim.h"
#include "simapp/simulator_window.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>

#include <iostream>
#include <memory>
#include <string>

namespace {

// The panel is the program's one plain top-level window other than ours.
QWidget *findPanelWindow(const QWidget *mine) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == mine || !w->isVisible() || w->windowType() != Qt::Window) continue;
        if (qobject_cast<const QDialog *>(w)) continue;
        return w;
    }
    return nullptr;
}

// The simulator's window comes up with the panel: both are placed together the
// moment the panel is shown (before the window manager maps it, and before any
// message box centres itself on it), and the panel gets a way to bring the
// window back once it is closed.
class WithThePanel : public QObject {
  public:
    explicit WithThePanel(sim::SimulatorWindow *window) : window_(window) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && !panel_ && watched->isWidgetType()) {
            auto *shown = static_cast<QWidget *>(watched);
            if (shown != window_ && shown->isWindow() && findPanelWindow(window_) == shown)
                takePanel(shown);
        }
        return false;
    }

  private:
    void takePanel(QWidget *panel) {
        panel_ = panel;
        window_->placeBeside(panel, true);
        window_->show();
        auto *again = new QAction(QStringLiteral("Show the Simulated Instrument"), panel);
        again->setObjectName(QStringLiteral("showSimulator"));
        again->setShortcut(QKeySequence(QLatin1String(sim::kReopenShortcut)));
        again->setShortcutContext(Qt::WindowShortcut);
        panel->addAction(again);
        panel->setContextMenuPolicy(Qt::ActionsContextMenu);
        connect(again, &QAction::triggered, window_, [this] {
            if (panel_) window_->showBeside(panel_);
        });
        // Once the window manager has framed both windows, their real frames
        // keep the simulator's window whole on the screen.
        QTimer::singleShot(kSettleMs, window_, [this] { window_->keepOnScreen(); });
    }

    static constexpr int kSettleMs = 700;
    sim::SimulatorWindow *window_;
    QPointer<QWidget> panel_;
};

// Echoes the panel's connection status to the log, so a run without a screen
// shows what the user would have seen.
class PanelStatusLog {
  public:
    explicit PanelStatusLog(std::ostream &out) : out_(out) {}
    void poll() {
        if (panelHandle < 0) return;
        char status[64] = "";
        char serial[64] = "";
        if (GetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, status) < 0) return;
        GetCtrlVal(panelHandle, PANELMAIN_SERIAL_N, serial);
        std::string line = std::string(status) + ", SN " + serial;
        if (line == last_) return;
        out_ << "panel: " << line << std::endl;
        last_ = std::move(line);
    }

  private:
    std::ostream &out_;
    std::string last_;
};

} // namespace

int main(int argc, char *argv[]) {
    int instrument = -1;
    ProgramStart program{
        {"ztx880q-sim",
         "The ZTX880Q control panel on a simulated instrument, with the instrument's window", true,
         true},
        // --list, --probe and the panel all find the simulated board, in real time.
        [&instrument](const ProgramOptions &options) {
            instrument = sim::AttachSimulatedUsb(options.instruments, options.serial);
            sim::setRealTime(true);
        },
        [&instrument](int count, char *args[], const ProgramOptions &options) {
            auto window = std::make_unique<sim::SimulatorWindow>(instrument);
            window->setLog(&std::cout);
            window->setDropTracesWhenRead(true);
            window->setHeldSerial([] { return std::string(usb_selected_serial()); });
            const WithThePanel placement(window.get());

            PanelStatusLog statusLog(std::cout);
            QTimer statusTimer;
            QObject::connect(&statusTimer, &QTimer::timeout, [&statusLog] { statusLog.poll(); });
            statusTimer.start(sim::SimulatorWindow::kRefreshMs);

            const int status = RunPanelProgram(count, args, options);
            statusTimer.stop();
            window.reset();
            return status;
        }};
    return StartProgram(argc, argv, program);
}
