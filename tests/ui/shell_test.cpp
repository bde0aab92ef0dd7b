// Start-up and quit: the whole program in process on the offscreen platform, and
// the real executable as a child process where it must fail before any window.
#include "app/monitor.h"
#include "app/shell.h"
#include "control/connection.h"
#include "control/presets.h"
#include "sim/sim.h"
#include "tests/support/monitor_start.h"
#include "transport/lowlevel.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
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
    char *argv[] = {const_cast<char *>("ztx880q"), nullptr};
    QTimer::singleShot(0, [&] {
        popup = QApplication::activeModalWidget() != nullptr;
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
    ASSERT_EQ(shown.size(), std::size(expected));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].display, expected[i].display) << expected[i].control;
        EXPECT_EQ(shown[i].enabled, expected[i].enabled) << expected[i].control;
    }
    EXPECT_TRUE(sim::world().busEvents().empty());
    // The preset kept what the file gave it, the panel-wide VBIAS included.
    EXPECT_EQ(presetTable[COL_D1][0], 1.25f);
    EXPECT_EQ(presetTable[COL_D1][1], 3.0f);
    EXPECT_EQ(presetTable[COL_VBIAS][0], 2.0f);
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
