// Start-up and quit: the whole program in process on the offscreen platform, and
// the real executable as a child process where it must fail before any window.
#include "app/monitor.h"
#include "app/shell.h"
#include "control/connection.h"
#include "sim/sim.h"
#include "tests/support/monitor_start.h"
#include "transport/lowlevel.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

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
    EXPECT_EQ(text, "Unable to find Restore File");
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

// The real program, in a directory of its own.
struct ProgramRun {
    QProcess::ExitStatus status;
    int code;
    QByteArray output;
};

ProgramRun RunProgram(const QString &workDir, const QProcessEnvironment &env) {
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

    ProgramRun missing = RunProgram(workDir, env);
    EXPECT_EQ(missing.status, QProcess::NormalExit);
    EXPECT_EQ(missing.code, 255); // -1
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));

    QFile broken(dir.filePath("main.uir"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"panels\": [");
    broken.close();
    ProgramRun invalid = RunProgram(workDir, env);
    EXPECT_EQ(invalid.status, QProcess::NormalExit);
    EXPECT_EQ(invalid.code, 255);
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));
}

TEST(Program, NoDisplayEndsWithMinusOneWithoutAbort) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(name);
    QTemporaryDir dir;
    const QString workDir = CopyProgram(dir);
    QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("main.uir"),
                dir.filePath("main.uir"));

    ProgramRun run = RunProgram(workDir, env);
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output.toStdString();
    EXPECT_EQ(run.code, 255) << run.output.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.cfg")));
}

} // namespace
