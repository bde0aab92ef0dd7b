// The start-up both programs share: which paths end before the run time comes
// up, that the program's stand-in for the instrument is in place before
// anything looks for it, and that the panel runs only with the command port
// open as asked.
#include "app/start.h"
#include "remote/command_port.h"
#include "session/probe.h"
#include "sim/sim.h"
#include "transport/lowlevel.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct StartRun {
    int status = 0;
    int instrumentCalls = 0;
    int panelCalls = 0;
};

// Runs StartProgram on args (argv[0] added) with hooks that count their calls;
// the instrument hook attaches the simulated instrument when attach is set.
StartRun RunStart(std::vector<std::string> args, bool attach = true,
                  std::function<int(const ProgramOptions &)> panel = nullptr) {
    args.insert(args.begin(), "ztx880q");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    StartRun run;
    ProgramStart program{{"ztx880q", "test", true},
                         [&](const ProgramOptions &) {
                             ++run.instrumentCalls;
                             if (attach) sim::world().attachInstrument();
                         },
                         [&](int, char *[], const ProgramOptions &options) {
                             ++run.panelCalls;
                             return panel ? panel(options) : 0;
                         }};
    run.status = StartProgram(static_cast<int>(args.size()), argv.data(), program);
    return run;
}

class Start : public ::testing::Test {
  protected:
    void SetUp() override {
        lowlevel::close();
        sim::world().reset();
    }
    void TearDown() override {
        CloseCommandPort();
        lowlevel::close();
        usb_select_serial("");
    }
};

TEST_F(Start, PathsThatEndBeforeThePanel) {
    struct Case {
        std::vector<std::string> args;
        bool attach;
        int status;
        int instrumentCalls; // the stand-in is asked for only once the command line holds
    } cases[] = {
        {{"--version"}, true, 0, 0},
        {{"--no-such-option"}, true, kCommandLineError, 0},
        {{"--list"}, true, 0, 1},
        {{"--list"}, false, kListFoundNone, 1},
        {{"--probe"}, true, PROBE_ALL_ANSWERED, 1},
        {{"--probe"}, false, PROBE_NO_INSTRUMENT, 1},
        // A port that cannot be opened ends the program before any panel.
        {{"--remote-bind=192.0.2.1"}, true, kCommandLineError, 1},
    };
    for (const Case &c : cases) {
        SetUp();
        const StartRun run = RunStart(c.args, c.attach);
        EXPECT_EQ(run.status, c.status) << c.args.front() << " attach " << c.attach;
        EXPECT_EQ(run.instrumentCalls, c.instrumentCalls) << c.args.front();
        EXPECT_EQ(run.panelCalls, 0) << c.args.front();
        TearDown();
    }
}

TEST_F(Start, ThePanelRunsWithTheRunTimeUpAndThePortOpenAsAsked) {
    bool runTime = false;
    int port = -1;
    std::string serial;
    const StartRun run =
        RunStart({"--remote=0", "--no-announce", "--no-web", "--no-vxi11", "--serial=ZTX880Q-0001"},
                 true, [&](const ProgramOptions &options) {
                     runTime = QApplication::instance() != nullptr;
                     port = CommandPortNumber();
                     serial = options.serial;
                     return 7;
                 });
    EXPECT_EQ(run.status, 7); // the panel's status is the program's
    EXPECT_EQ(run.instrumentCalls, 1);
    EXPECT_EQ(run.panelCalls, 1);
    EXPECT_TRUE(runTime);
    EXPECT_GT(port, 0);
    EXPECT_EQ(serial, "ZTX880Q-0001");
    EXPECT_EQ(std::string(usb_selected_serial()), "ZTX880Q-0001");

    // Without --remote the port stays closed.
    CloseCommandPort();
    const StartRun plain = RunStart({}, true, [&](const ProgramOptions &) {
        port = CommandPortNumber();
        return 0;
    });
    EXPECT_EQ(plain.panelCalls, 1);
    EXPECT_EQ(port, -1);
}

} // namespace
