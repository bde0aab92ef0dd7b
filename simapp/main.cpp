// ztx880q-sim: the panel program on the simulated instrument, in real time, with
// the instrument's own window beside the panel.
#include "app/command_line.h"
#include "app/probe.h"
#include "app/quit_signals.h"
#include "app/remote/command_port.h"
#include "app/shell.h"
#include "sim/sim.h"
#include "simapp/simulator_window.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The panel is the program's one plain top-level window other than ours.
const QWidget *findPanelWindow(const QWidget *mine) {
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w == mine || !w->isVisible() || w->windowType() != Qt::Window) continue;
        if (qobject_cast<const QDialog *>(w)) continue;
        return w;
    }
    return nullptr;
}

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
    constexpr ProgramIdentity kProgram{
        "ztx880q-sim",
        "The ZTX880Q control panel on a simulated instrument, with the instrument's window", false,
        true};
    IgnoreBrokenPipes();
    ProgramOptions options;
    if (const auto exit = ParseCommandLine(argc, argv, kProgram, &options, std::cout, std::cerr))
        return *exit;
    usb_select_serial(options.serial);
    if (options.list) {
        sim::AttachSimulatedUsb(options.instruments, options.serial);
        return RunList(stdout);
    }
    std::vector<char *> args = ToolkitArgv(options);
    const int count = static_cast<int>(args.size()) - 1;

    // The window below needs the run time; the panel program's own
    // initialisation then finds it up and goes on.
    if (options.headless) QuietToolkitWarnings();
    if (!InitUserInterface(count, args.data())) {
        if (!options.headless)
            std::fprintf(stderr, "%s: --headless runs without a display\n", kProgram.name);
        return -1;
    }
    if (!OpenCommandPortIfAsked(options, kProgram.name, std::cerr)) return kCommandLineError;

    const int instrument = sim::AttachSimulatedUsb(options.instruments, options.serial);
    sim::setRealTime(true);

    auto window = std::make_unique<sim::SimulatorWindow>(instrument);
    window->setLog(&std::cout);
    window->setDropTracesWhenRead(true);
    window->show();

    // The panel appears once the program is under way.
    QTimer::singleShot(200, window.get(), [w = window.get()] {
        if (const QWidget *panel = findPanelWindow(w)) w->placeBeside(panel);
    });

    PanelStatusLog statusLog(std::cout);
    QTimer statusTimer;
    QObject::connect(&statusTimer, &QTimer::timeout, [&statusLog] { statusLog.poll(); });
    statusTimer.start(sim::SimulatorWindow::kRefreshMs);

    const int status = RunPanelProgram(count, args.data(), options);
    statusTimer.stop();
    window.reset();
    return status;
}
