// The simulator program as a user starts it, in real time, as a child process
// (offscreen): it must find the simulated instrument on its own and connect.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// A generous bound for a hung program, not a speed requirement.
constexpr int kGiveUpMs = 60000;

TEST(SimulatorProgram, ConnectsToTheSimulatedInstrumentOnItsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty settings file: no presets, and no start-up message to dismiss.
    QFile settings(dir.filePath(QStringLiteral("settings.cfg")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.close();

    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QString::fromUtf8(ZTX_SIM_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted()) << program.errorString().toStdString();

    std::string seen;
    bool connectedShown = false;
    bool instrumentFollowed = false;
    const QDeadlineTimer deadline(kGiveUpMs);
    while (!(connectedShown && instrumentFollowed) && !deadline.hasExpired() &&
           program.state() == QProcess::Running) {
        if (!program.canReadLine() && !program.waitForReadyRead(deadline.remainingTime())) continue;
        while (program.canReadLine()) {
            const std::string line = program.readLine().toStdString();
            seen += line;
            if (line.rfind("panel: USB CONNECTED, SN ", 0) == 0 &&
                line.find("ZTX880Q-0001") != std::string::npos)
                connectedShown = true;
            // The connect puts the instrument on the external clock (the window
            // and the panel report on timers of their own, in either order).
            if (line.rfind("instrument: ", 0) == 0 &&
                line.find("clock external") != std::string::npos)
                instrumentFollowed = true;
        }
    }
    const bool stillRunning = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();

    EXPECT_TRUE(stillRunning) << "exit code " << program.exitCode();
    EXPECT_TRUE(connectedShown) << seen;
    EXPECT_TRUE(instrumentFollowed) << seen;
}

} // namespace
