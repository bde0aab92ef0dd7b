// Start-up and quit: the whole program in process on the offscreen platform, and
// the real executable as a child process where it must fail before any window.
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "app/quit_signals.h"
#include "app/shell.h"
#include "control/connection.h"
#include "control/datarate.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/i2c_slave.h"
#include "sim/sim.h"
#include "tests/support/child_report.h"
#include "tests/support/monitor_start.h"
#include "tests/support/program_run.h"
#include "transport/lowlevel.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSessionManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the program in a fresh working directory (no settings file there).
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override { QDir::setCurrent(previous); }
    QTemporaryDir dir;
    QString previous;
};

TEST_F(ShellTest, FirstRunReportsMissingSettingsAndQuitsOnlyOnCommit) {
    std::string title, text;
    bool ranAfterNonCommit = false, windowShownDuringLoop = false;
    char *argv[] = {const_cast<char *>("ztx880q"), nullptr};

    // Dismiss the start-up message, then try a non-commit quit, then close.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        box->accept();
        QTimer::singleShot(0, [&] {
            windowShownDuringLoop = PanelWindow(panelHandle)->isVisible();
            QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_VAL_CHANGED, nullptr, 0, 0);
            QTimer::singleShot(0, [&] {
                ranAfterNonCommit = EventLoopDepth() == 1;
                PanelWindow(panelHandle)->close(); // the user closes the window
            });
        });
    });
    EXPECT_EQ(RunPanelProgram(1, argv), 0);

    EXPECT_EQ(title, "Restore Error");
    EXPECT_EQ(text.rfind("Unable to find Restore File.\n\n", 0), 0u) << text;
    EXPECT_TRUE(windowShownDuringLoop);
    EXPECT_TRUE(ranAfterNonCommit);
    EXPECT_EQ(PanelWindow(panelHandle), nullptr);             // discarded after the loop
    EXPECT_TRUE(QFile::exists(dir.filePath("settings.cfg"))); // written by the quit
    ResumeTimerCallbacks();
}

// Quit with the instrument open: the file is written, the device closed, and a
// tick that still arrives before the loop ends polls nothing, even with the
// instrument unplugged meanwhile.
TEST_F(ShellTest, QuitClosesTheInstrumentAndStopsThePolls) {
    lowlevel::close();
    ResetWorldAndMonitor();
    connected = 0;
    const int instrument = sim::world().attachInstrument();
    std::string statusAtQuit, statusAfterTick;
    int openAtQuit = -1;
    bool polledAfterQuit = true;
    char *argv[] = {const_cast<char *>("ztx880q"), nullptr};

    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
        QTimer::singleShot(0, [&] {
            FireTimer(panelHandle, PANELMAIN_TIMER); // the instrument is found and opened
            char text[64] = {};
            GetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, text);
            statusAtQuit = text;
            openAtQuit = sim::world().openHandles();
            QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
            sim::world().unplug(instrument);
            sim::world().clearCalls();
            FireTimer(panelHandle, PANELMAIN_TIMER);
            polledAfterQuit = !sim::world().calls().empty();
            GetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, text);
            statusAfterTick = text;
        });
    });
    EXPECT_EQ(RunPanelProgram(1, argv), 0);
    ResumeTimerCallbacks();

    EXPECT_EQ(statusAtQuit, "USB CONNECTED");
    EXPECT_EQ(openAtQuit, 1);
    EXPECT_EQ(sim::world().openHandles(), 0);
    EXPECT_FALSE(polledAfterQuit);
    EXPECT_EQ(statusAfterTick, "USB CONNECTED");
    EXPECT_TRUE(QFile::exists(dir.filePath("settings.cfg")));
    connected = 0;
    ResetWorldAndMonitor();
}

// The settings file is shown from the start, before any instrument is seen:
// the selected preset (the first) in the controls, its name, and the stages of
// the switches that are off dimmed.
TEST_F(ShellTest, StartUpShowsTheLoadedPresetAndDimsTheStagesThatAreOff) {
    lowlevel::close();
    ResetWorldAndMonitor();
    connected = 0;
    const char *record = "%s\nD1 %s\nD2 0.750000\nC1 2.000000\nC2 0.100000\nPHS3_2633 1.500000\n"
                         "AMP_2633_ON_OFF 1\nPHS4_2611 2.500000\nAMP1_2633 0.250000\n"
                         "AMP_2611 1.000000\nAMP_2611_ON_OFF 0\nAMP_2622 0.900000\n"
                         "AMP_2622_ON_OFF 0\nVBIAS 2.000000";
    QFile file(dir.filePath("settings.cfg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString::asprintf(record, "first", "1.250000").toUtf8() + "\n" +
               QString::asprintf(record, "second", "3.000000").toUtf8());
    file.close();

    struct Shown {
        int control;
        QString display; // what the slide's number shows
        bool enabled;
    };
    const Shown expected[] = {
        {PANELMAIN_D1, "1.2500", false},       {PANELMAIN_D2, "0.7500", false},
        {PANELMAIN_C1, "2.0000", false},       {PANELMAIN_C2, "0.1000", false},
        {PANELMAIN_AMP_2622, "0.9000", false}, {PANELMAIN_PHS4_2611, "2.5000", false},
        {PANELMAIN_PHS3_2633, "1.5000", true}, {PANELMAIN_AMP1_2633, "0.2500", true},
    };
    std::vector<Shown> shown;
    QString selected;
    bool popup = true;
    // No instrument is connected yet: the switches and the pattern, which a
    // connect reads back from it, take no change.
    std::vector<int> heldDimmed;
    char *argv[] = {const_cast<char *>("ztx880q"), nullptr};
    QTimer::singleShot(0, [&] {
        popup = QApplication::activeModalWidget() != nullptr;
        for (int control : {PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF, PANELMAIN_2622_ON_OFF,
                            PANELMAIN_PRBS_SEL}) {
            int dimmed = 0;
            GetCtrlAttribute(panelHandle, control, ATTR_DIMMED, &dimmed);
            if (dimmed == 1) heldDimmed.push_back(control);
        }
        for (const Shown &e : expected)
            shown.push_back({e.control, CtrlDisplay(panelHandle, e.control)->text(),
                             CtrlWidget(panelHandle, e.control)->isEnabled()});
        selected = qobject_cast<QLineEdit *>(CtrlWidget(panelHandle, PANELMAIN_SELDRATE))->text();
        QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
    });
    EXPECT_EQ(RunPanelProgram(1, argv), 0);
    ResumeTimerCallbacks();

    EXPECT_FALSE(popup);
    EXPECT_EQ(selected, "first");
    EXPECT_EQ(heldDimmed.size(), 4u);
    ASSERT_EQ(shown.size(), std::size(expected));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].display, expected[i].display) << expected[i].control;
        EXPECT_EQ(shown[i].enabled, expected[i].enabled) << expected[i].control;
    }
    EXPECT_TRUE(sim::world().busEvents().empty());
    // The preset kept what the file gave it, the panel-wide VBIAS included.
    EXPECT_EQ(presets.values[COL_D1][0], 1.25f);
    EXPECT_EQ(presets.values[COL_D1][1], 3.0f);
    EXPECT_EQ(presets.values[COL_VBIAS][0], 2.0f);
}

std::string ReadFile(const QString &path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds a preset the way the user does: a name in the box, then Add.
void AddPreset(const char *name) {
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, name);
    program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
}

// Every way the program is asked to end runs the one quit: the preset added in
// the session is saved, the instrument closed, and the program ends with 0.
TEST_F(ShellTest, SignalsAndTheSessionsEndQuitLikeTheQuitCommand) {
    struct Case {
        const char *what;
        std::function<void()> ask;
    };
    const std::vector<Case> cases = {
        {"window closed", [] { PanelWindow(panelHandle)->close(); }},
        {"SIGTERM", [] { std::raise(SIGTERM); }},
        {"SIGINT", [] { std::raise(SIGINT); }},
        {"SIGHUP", [] { std::raise(SIGHUP); }},
        // What Qt emits when the session manager asks to save before logging out.
        {"session end",
         [] { emit qApp->commitDataRequest(*qApp->findChild<QSessionManager *>()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lowlevel::close();
        ResetWorldAndMonitor();
        connected = 0;
        sim::world().attachInstrument();
        int openBefore = -1;
        const std::string name = std::string("Rate ") + c.what;
        const ProgramRun run = RunProgramIn(dir.path(), {}, [&] {
            FireTimer(panelHandle, PANELMAIN_TIMER); // the instrument is found and opened
            openBefore = sim::world().openHandles();
            AddPreset(name.c_str());
            c.ask();
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(openBefore, 1);
        EXPECT_EQ(sim::world().openHandles(), 0);
        EXPECT_NE(ReadFile(dir.filePath("settings.cfg")).find(name + "\nD1 "), std::string::npos);
    }
    connected = 0;
    ResetWorldAndMonitor();
}

// The lines the program itself wrote on stderr (Qt's offscreen plugin has its
// say there too).
std::string ProgramLines(const std::string &err) {
    std::string told;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ztx880q: ", 0) == 0) told += line + "\n";
    return told;
}

// Two Ctrl-C 2 ms apart on the program's clock.
void DoubleSigint() {
    std::raise(SIGINT);
    sim::advance(2'000'000);
    std::raise(SIGINT);
}

// A slave nobody addresses that sees every transaction on the bus: at the
// n-th start it sends the double Ctrl-C, while the monitor's connect holds
// the event loop.
class DoubleSigintAtStart : public sim::I2cSlave {
  public:
    explicit DoubleSigintAtStart(int n) : sim::I2cSlave(0x70), n_(n) {}
    int starts = 0;

  protected:
    bool writeByte(std::uint8_t, std::uint64_t) override { return false; }
    std::uint8_t readByte(std::uint64_t) override { return 0xFF; }
    void started(bool, std::uint64_t) override {
        if (++starts == n_) DoubleSigint();
    }

  private:
    int n_;
};

// A double Ctrl-C is one quit: the second signal, 2 ms after the first, is
// ignored and said so, and the save finishes, at idle and while a connect's
// re-apply holds the loop.
TEST_F(ShellTest, ASecondSignalSoonAfterTheFirstDoesNotCutTheSaveShort) {
    for (const bool duringReapply : {false, true}) {
        SCOPED_TRACE(duringReapply ? "during the re-apply" : "at idle");
        lowlevel::close();
        ResetWorldAndMonitor();
        connected = 0;
        DoubleSigintAtStart watcher(10);
        if (duringReapply) {
            sim::world().attachInstrument();
            sim::world().addSlave(&watcher);
        }
        CapturedStderr err;
        const ProgramRun run = RunProgramIn(dir.path(), {}, [&] {
            AddPreset("session");
            if (duringReapply)
                FireTimer(panelHandle, PANELMAIN_TIMER); // found, opened, re-applied
            else
                DoubleSigint();
        });
        if (duringReapply) {
            EXPECT_GT(watcher.starts, 10); // the re-apply went on after the signals
            sim::world().removeSlave(&watcher);
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(ReadFile(dir.filePath("settings.cfg")).find("session\nD1 "), std::string::npos);
        EXPECT_EQ(ProgramLines(err.Text()),
                  "ztx880q: quitting, the settings are being saved; this second signal is ignored "
                  "(one sent 5 s after the first ends the program without waiting)\n");
    }
    connected = 0;
    ResetWorldAndMonitor();
}

// A quit that hangs still ends by a signal sent more than 5 s after the first.
// Staged in a child process: it is the child that ends.
TEST_F(ShellTest, ASignalLaterThanFiveSecondsEndsAQuitThatHangs) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(report[1], STDERR_FILENO);
        // Nothing runs the quit: the event loop never turns in the child.
        const QuitRequests requests([] {});
        DoubleSigint();
        sim::advance(5'200'000'000); // on the program's clock
        std::raise(SIGINT);
        ::_exit(0); // not reached when the last signal ended the program
    }
    ::close(report[1]);
    const std::string told = ReadUntilClosed(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(ProgramLines(told),
              "ztx880q: quitting, the settings are being saved; this second signal is ignored "
              "(one sent 5 s after the first ends the program without waiting)\n"
              "ztx880q: the quit has not ended 5 s after the first signal; ending without it\n");
}

// A signal while the start-up message waits: the message goes, the (empty)
// settings are saved and the event loop never starts.
TEST_F(ShellTest, ASignalDuringTheStartUpMessageQuitsAtOnce) {
    const ProgramRun run = RunProgramIn(dir.path(), [](QMessageBox *) { std::raise(SIGTERM); });
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.boxes[0].second.startsWith("Unable to find Restore File."));
    EXPECT_FALSE(run.acted);
    EXPECT_TRUE(QFile::exists(dir.filePath("settings.cfg")));
}

// Runs then once the program is back in its own event loop with no message
// box open (tries for a while, then gives up).
void WhenBackAtPanel(const std::function<void()> &then, int tries = 1000) {
    QTimer::singleShot(0, [then, tries] {
        if (!QApplication::activeModalWidget() && EventLoopDepth() == 1)
            then();
        else if (tries > 0)
            WhenBackAtPanel(then, tries - 1);
    });
}

// A save that fails at quit is told, with the path and the reason, and the
// user chooses: try again once the way is clear, or quit without saving. Where
// nobody can answer, one line on stderr says it instead.
TEST_F(ShellTest, AFailedSaveAtQuitIsToldAndTheUserChooses) {
    const QString path = dir.filePath("settings.cfg");
    const auto click = [](const char *text) {
        return [text](QMessageBox *box) {
            if (box->windowTitle() == "Save Error")
                ButtonOf(box, text)->click();
            else
                box->accept();
        };
    };
    // The box dismissed without an answer: the quit is called off. Once back
    // in the panel's own loop, the way is cleared and the user quits again.
    int backAtPanel = 0;
    const auto dismissThenQuitAgain = [&](std::function<void(QMessageBox *)> dismiss) {
        return [&, dismiss](QMessageBox *box) {
            if (box->windowTitle() != "Save Error") return box->accept();
            dismiss(box);
            WhenBackAtPanel([&] {
                ++backAtPanel;
                EXPECT_TRUE(PanelWindow(panelHandle)->isVisible());
                ::unlink(path.toStdString().c_str());
                QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
            });
        };
    };
    struct Case {
        const char *what;
        std::function<void(QMessageBox *)> answer;
        std::function<void()> ask; // after the preset is added
        bool asked;                // the Save Error question was shown
        bool saved;
    };
    const std::vector<Case> cases = {
        {"retry once the way is clear",
         [&](QMessageBox *box) {
             if (box->windowTitle() == "Save Error") ::unlink(path.toStdString().c_str());
             click("Retry")(box);
         },
         [] { QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0); }, true, true},
        {"quit without saving", click("Quit Without Saving"),
         [] { QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0); }, true, false},
        {"a signal while the question waits",
         [](QMessageBox *box) {
             if (box->windowTitle() == "Save Error")
                 std::raise(SIGTERM);
             else
                 box->accept();
         },
         [] { QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0); }, true, false},
        {"a signal", {}, [] { std::raise(SIGTERM); }, false, false},
        {"Escape goes back to the panel",
         dismissThenQuitAgain([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }),
         [] { QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0); }, true, true},
        {"closing the box goes back to the panel",
         dismissThenQuitAgain([](QMessageBox *box) { box->close(); }),
         [] { QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0); }, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        backAtPanel = 0;
        ::unlink(path.toStdString().c_str());
        ASSERT_EQ(::mkfifo(path.toStdString().c_str(), 0644), 0); // what no save replaces
        CapturedStderr err;
        const ProgramRun run = RunProgramIn(dir.path(), c.answer, [&] {
            AddPreset("session");
            c.ask();
        });
        const std::string told = ProgramLines(err.Text());
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.boxes.size(), c.asked ? 2u : 1u);
        EXPECT_TRUE(run.boxes[0].second.contains(path + " could not be read: it is a named pipe"))
            << run.boxes[0].second.toStdString();
        if (c.asked) {
            EXPECT_EQ(run.boxes[1].first, "Save Error");
            EXPECT_TRUE(run.boxes[1].second.startsWith("The settings could not be saved to " +
                                                       path +
                                                       ":\nit is a named pipe, not a regular file"))
                << run.boxes[1].second.toStdString();
            // The file once, and what may get the save through.
            EXPECT_EQ(run.boxes[1].second.count(QFileInfo(path).fileName()), 1)
                << run.boxes[1].second.toStdString();
            EXPECT_TRUE(run.boxes[1].second.contains("free space on its disk, or the right to "
                                                     "write the file and its folder; then Retry"))
                << run.boxes[1].second.toStdString();
        }
        EXPECT_EQ(backAtPanel, std::string(c.what).find("back to the panel") != std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(path.toStdString().c_str(), &st), 0);
        if (c.saved) {
            EXPECT_NE(ReadFile(path).find("session\nD1 "), std::string::npos);
            EXPECT_EQ(told, "");
        } else {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            // Told on stderr only where nobody could answer.
            const bool unattended = std::string(c.what).find("signal") != std::string::npos;
            EXPECT_EQ(
                told.rfind("ztx880q: settings not saved to " + path.toStdString() + ": ", 0) == 0,
                unattended)
                << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), unattended ? 1 : 0) << told;
        }
    }
    QFile::remove(path);
}

// Another program holds the settings file: a quit that would lose what the
// session changed asks first, naming it; one that loses nothing asks nothing.
TEST_F(ShellTest, AQuitWithoutTheLockSaysWhatItLosesAndTheUserChooses) {
    // No instrument: its stages, taken over at a connect, would be a change too.
    lowlevel::close();
    ResetWorldAndMonitor();
    connected = 0;
    const QString path = dir.filePath("settings.cfg");
    {
        QFile empty(path); // no start-up message about a missing file
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    // The other program: a lock of its own on the same lock file.
    const int other = ::open((path + ".lock").toUtf8().constData(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    int backAtPanel = 0;
    const auto quit = [] { QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0); };
    const auto click = [](const char *text) {
        return [text](QMessageBox *box) {
            if (box->windowTitle() == "Settings Not Saved")
                ButtonOf(box, text)->click();
            else
                box->accept();
        };
    };
    struct Case {
        const char *what;
        std::function<void(QMessageBox *)> answer;
        bool addPreset;
        bool asked;
        const char *toldLine; // the end of the stderr line
    };
    const std::vector<Case> cases = {
        {"quit without saving", click("Quit Without Saving"), true, true,
         "; lost: the preset added (\"mine\")\n"},
        {"back to the panel, then quit without saving",
         [&](QMessageBox *box) {
             if (box->windowTitle() != "Settings Not Saved") return box->accept();
             if (backAtPanel > 0) return ButtonOf(box, "Quit Without Saving")->click();
             ButtonOf(box, "Back to the Panel")->click();
             WhenBackAtPanel([&] {
                 ++backAtPanel;
                 EXPECT_TRUE(PanelWindow(panelHandle)->isVisible());
                 QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
             });
         },
         true, true, "; lost: the preset added (\"mine\")\n"},
        {"Escape goes back to the panel",
         [&](QMessageBox *box) {
             if (box->windowTitle() != "Settings Not Saved") return box->accept();
             if (backAtPanel > 0) return ButtonOf(box, "Quit Without Saving")->click();
             QTest::keyClick(box, Qt::Key_Escape);
             WhenBackAtPanel([&] {
                 ++backAtPanel;
                 QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
             });
         },
         true, true, "; lost: the preset added (\"mine\")\n"},
        {"a signal while the question waits",
         [](QMessageBox *box) {
             if (box->windowTitle() == "Settings Not Saved")
                 std::raise(SIGTERM);
             else
                 box->accept();
         },
         true, true, "; lost: the preset added (\"mine\")\n"},
        {"nothing changed", {}, false, false, "; this session changed nothing\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        backAtPanel = 0;
        CapturedStderr err;
        const ProgramRun run = RunProgramIn(dir.path(), c.answer, [&] {
            if (c.addPreset) AddPreset("mine");
            quit();
        });
        const std::string told = ProgramLines(err.Text());
        const bool back = std::string(c.what).find("back to the panel") != std::string::npos;
        EXPECT_EQ(run.status, 0);
        // Asked again at the second quit after going back.
        ASSERT_EQ(run.boxes.size(), 1u + c.asked + back);
        EXPECT_EQ(run.boxes[0].first, "Settings In Use");
        if (c.asked) {
            EXPECT_EQ(run.boxes[1].first, "Settings Not Saved");
            EXPECT_TRUE(run.boxes[1].second.startsWith("Another program holds " + path))
                << run.boxes[1].second.toStdString();
            EXPECT_TRUE(
                run.boxes[1].second.endsWith("\n\nQuitting now loses the preset added (\"mine\")."))
                << run.boxes[1].second.toStdString();
        }
        EXPECT_EQ(backAtPanel, back);
        EXPECT_EQ(ReadFile(path), "");
        EXPECT_TRUE(told.rfind("ztx880q: settings not saved: another program holds ", 0) == 0 &&
                    told.size() > std::strlen(c.toldLine) &&
                    told.substr(told.size() - std::strlen(c.toldLine)) == c.toldLine)
            << told;
    }
    ::close(other);
}

// The real program, in a directory of its own.
struct ChildRun {
    QProcess::ExitStatus status;
    int code;
    QByteArray output;
};

ChildRun RunProgram(const QString &workDir, const QProcessEnvironment &env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(workDir + "/ztx880q", {});
    p.waitForFinished(60000);
    return {p.exitStatus(), p.exitCode(), p.readAll()};
}

QString CopyProgram(const QTemporaryDir &dir) {
    QString copy = dir.filePath("ztx880q");
    QFile::copy(ZTX_PANEL_EXECUTABLE, copy);
    return dir.path();
}

TEST(Program, MissingOrBrokenResourceEndsWithMinusOneBeforeAnyWindow) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString workDir = CopyProgram(dir);

    ChildRun missing = RunProgram(workDir, env);
    EXPECT_EQ(missing.status, QProcess::NormalExit);
    EXPECT_EQ(missing.code, 255); // -1
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));

    QFile broken(dir.filePath("main.uir"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"panels\": [");
    broken.close();
    ChildRun invalid = RunProgram(workDir, env);
    EXPECT_EQ(invalid.status, QProcess::NormalExit);
    EXPECT_EQ(invalid.code, 255);
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));
}

// A resource damaged in any number, or without a control the program uses,
// is refused before any window: -1, and one line on stderr naming the problem.
TEST(Program, ADamagedResourceEndsWithMinusOneAndOneLineNamingTheProblem) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString workDir = CopyProgram(dir);
    QFile good(QDir(QCoreApplication::applicationDirPath()).filePath("main.uir"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QJsonObject resource = QJsonDocument::fromJson(good.readAll()).object();

    using Controls = QJsonArray;
    const auto set = [](Controls &controls, const char *constant, const char *key,
                        const QJsonValue &value) {
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QJsonObject c = controls[i].toObject();
            if (c["constant"].toString() != constant) continue;
            if (value.isUndefined())
                controls.removeAt(i);
            else
                c[key] = value, controls[i] = c;
            return;
        }
        FAIL() << constant;
    };
    struct Case {
        const char *what;
        std::function<void(Controls &)> damage;
        const char *named;
    };
    const std::vector<Case> cases = {
        {"slide increment 1e-30", [&](Controls &c) { set(c, "D1", "increment", 1e-30); },
         "control 18 (D1): increment 1e-30 gives more than 1e+06 positions"},
        {"slide range 1e300",
         [&](Controls &c) {
             set(c, "D1", "min", -1e300);
             set(c, "D1", "max", 1e300);
         },
         "control 18 (D1): min -1e+300 is outside"},
        {"rect INT_MAX",
         [&](Controls &c) {
             set(c, "NOTIFY_USER", "rect", QJsonArray{0, 0, 2147483647, 22});
         },
         "control 4 (NOTIFY_USER): rect must be a whole number from 0 to 10000"},
        {"100,000 controls",
         [](Controls &c) {
             for (int id = 1000; id < 101000; ++id)
                 c.append(QJsonObject{{"id", id},
                                      {"constant", "X"},
                                      {"kind", "decoration"},
                                      {"rect", QJsonArray{0, 0, 1, 1}}});
         },
         "the panel must have 1 to 1000 controls"},
        {"timer every 1e-9 s", [&](Controls &c) { set(c, "TIMER", "interval", 1e-9); },
         "control 30 (TIMER): interval 1e-09 is outside 0.01 to 3600"},
        {"timer every 1e12 s", [&](Controls &c) { set(c, "TIMER", "interval", 1e12); },
         "control 30 (TIMER): interval 1e+12 is outside"},
        {"output switch missing",
         [&](Controls &c) { set(c, "2633_ON_OFF", "", QJsonValue(QJsonValue::Undefined)); },
         "control 31 (2633_ON_OFF) is missing"},
        {"output switch of another kind",
         [&](Controls &c) { set(c, "2633_ON_OFF", "kind", "textmsg"); },
         "control 31 (2633_ON_OFF) is a text message, not a check box"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject damaged = resource;
        QJsonArray panels = damaged["panels"].toArray();
        QJsonObject panel = panels[0].toObject();
        QJsonArray controls = panel["controls"].toArray();
        c.damage(controls);
        panel["controls"] = controls;
        panels[0] = panel;
        damaged["panels"] = panels;
        QFile file(dir.filePath("main.uir"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(damaged).toJson(QJsonDocument::Compact));
        file.close();

        const ChildRun run = RunProgram(workDir, env);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.code, 255); // -1
        const QList<QByteArray> told = run.output.split('\n');
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                [](const QByteArray &line) { return line.contains("main.uir"); }),
                  1)
            << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.named)) << run.output.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));
    }
}

TEST(Program, NoDisplayEndsWithMinusOneWithoutAbort) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(name);
    QTemporaryDir dir;
    const QString workDir = CopyProgram(dir);
    QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("main.uir"),
                dir.filePath("main.uir"));

    ChildRun run = RunProgram(workDir, env);
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output.toStdString();
    EXPECT_EQ(run.code, 255) << run.output.toStdString();
    // The way to run without one is named.
    EXPECT_TRUE(run.output.contains("ztx880q: --headless runs without a display\n"))
        << run.output.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));
}

// The real program on a real X server: a preset added by mouse and keyboard
// survives a SIGTERM (exit status 0, as after the quit command) and the X
// server going away (Qt then ends the program with 1 by itself; the settings
// are saved on the way out all the same).
TEST(Program, UnderXvfbTheSessionsPresetSurvivesASignalOrTheDisplaysLoss) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    const QString import = QStandardPaths::findExecutable("import");
    if (xvfb.isEmpty() || xdotool.isEmpty() || import.isEmpty())
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";

    struct Case {
        const char *what;
        bool killServer; // else SIGTERM to the program
        int code;
    };
    // Bounds for a hang, not speeds: on a loaded machine, under the
    // sanitizers, the program's first window and each click's effect may take
    // many seconds. The waits look at what the window shows.
    constexpr int kHangMs = 120000;
    for (const Case &c : {Case{"SIGTERM", false, 0}, Case{"X server gone", true, 1}}) {
        SCOPED_TRACE(c.what);
        QProcess server;
        server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(kHangMs))
            number += server.readAllStandardOutput();
        if (number.trimmed().isEmpty()) GTEST_SKIP() << "Xvfb does not start here";
        const QString display = ":" + QString::fromLatin1(number.trimmed());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SESSION_MANAGER"})
            env.remove(name);
        env.insert("DISPLAY", display);
        env.insert("XDG_SESSION_TYPE", "x11");
        const auto tool = [&](const QString &program, const QStringList &args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, args);
            p.waitForFinished(kHangMs);
            return p.readAllStandardOutput();
        };

        QTemporaryDir dir;
        const QString workDir = CopyProgram(dir);
        QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("main.uir"),
                    dir.filePath("main.uir"));
        QFile(dir.filePath("settings.cfg")).open(QIODevice::WriteOnly); // empty: no message
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(workDir);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(workDir + "/ztx880q", {});
        ASSERT_TRUE(program.waitForStarted());

        const QString window =
            QString::fromLatin1(
                tool(xdotool, {"search", "--sync", "--onlyvisible", "--name", "ZTX880Q"})
                    .split('\n')
                    .value(0))
                .trimmed();
        ASSERT_FALSE(window.isEmpty());
        // The pixels of the selected-rate display (its place in main.uir): they
        // change once the program has added the preset, which is what the
        // signal must wait for. First they must show the painted window.
        const auto selected = [&] {
            return tool(import, {"-window", window, "-crop", "240x44+282+14", "rgb:-"});
        };
        const auto painted = [](const QByteArray &rgb) {
            for (qsizetype i = 3; i + 2 < rgb.size(); i += 3)
                if (rgb.mid(i, 3) != rgb.left(3)) return true;
            return false;
        };
        QByteArray before = selected();
        for (QDeadlineTimer hang(kHangMs); !painted(before) && !hang.hasExpired();)
            before = selected();
        ASSERT_TRUE(painted(before));
        // The name box, then the Add button ("type" takes every argument after it).
        tool(xdotool,
             {"mousemove", "--window", window, "402", "216", "click", "1", "type", "Rate X"});
        tool(xdotool, {"mousemove", "--window", window, "340", "247", "click", "1"});
        bool added = false;
        for (QDeadlineTimer hang(kHangMs); !added && !hang.hasExpired();)
            added = selected() != before;
        ASSERT_TRUE(added);

        if (c.killServer)
            server.kill();
        else
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(kHangMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.code);
        EXPECT_EQ(ReadFile(dir.filePath("settings.cfg")).substr(0, 10), "Rate X\nD1 ");
        server.kill();
        server.waitForFinished();
    }
}

} // namespace
