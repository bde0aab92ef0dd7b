// The simulator program on a rack: headless (no display at all), one settings
// file per process, and --list. Each test runs the program as a child process,
// in real time, with DISPLAY and QT_QPA_PLATFORM taken from its environment.
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

// A generous bound for a hung program, not a speed requirement.
constexpr int kGiveUpMs = 60000;

QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// The simulator program, headless, with its stderr read line by line.
class Headless {
  public:
    // runUnder: a program and its arguments that start the simulator.
    Headless(const QString &dir, QStringList args, QStringList runUnder = {}) {
        program_.setWorkingDirectory(dir);
        program_.setProcessEnvironment(WithoutDisplay());
        program_.setStandardOutputFile(QProcess::nullDevice());
        program_.setReadChannel(QProcess::StandardError);
        // The web page on a free port as well: runs side by side never
        // contend for port 80.
        args.prepend(QStringLiteral("--web=0"));
        args.prepend(QStringLiteral("--remote=0"));
        args.prepend(QStringLiteral("--headless"));
        clock_.start();
        if (runUnder.isEmpty()) {
            program_.start(QString::fromUtf8(ZTX_SIM_EXECUTABLE), args);
        } else {
            const QString first = runUnder.takeFirst();
            program_.start(first, runUnder + QStringList{QString::fromUtf8(ZTX_SIM_EXECUTABLE)} + args);
        }
        program_.waitForStarted(kGiveUpMs);
    }
    ~Headless() {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
    }
    // Reads stderr until a line matches; its first capture ("" if none; the
    // line when nothing is captured). Empty after the deadline or the end.
    std::string waitFor(const QString &pattern) {
        const QRegularExpression re(pattern);
        const QDeadlineTimer deadline(kGiveUpMs);
        for (;;) {
            while (program_.canReadLine()) {
                const QString line = QString::fromUtf8(program_.readLine());
                err_ += line.toStdString();
                const auto m = re.match(line);
                if (m.hasMatch())
                    return (m.lastCapturedIndex() > 0 ? m.captured(1) : line).toStdString();
            }
            if (deadline.hasExpired() || program_.state() != QProcess::Running) return "";
            program_.waitForReadyRead(int(deadline.remainingTime()));
        }
    }
    int port() {
        return std::stoi("0" + waitFor(QStringLiteral("^remote: listening on [^ ]*:(\\d+)")));
    }
    // Sends the signal and waits; the exit status, or -1 when it did not end normally.
    int quit() {
        program_.terminate();
        if (!program_.waitForFinished(kGiveUpMs)) return -1;
        err_ += program_.readAllStandardError().toStdString();
        return program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
    }
    qint64 pid() const { return program_.processId(); }
    qint64 elapsedMs() const { return clock_.elapsed(); }
    const std::string &err() const { return err_; }

  private:
    QProcess program_{};
    QElapsedTimer clock_;
    std::string err_;
};

// One line to the command port and its answer ("" for none within the bound).
std::string Ask(QTcpSocket &socket, const char *line) {
    socket.write(line);
    socket.write("\n");
    const QDeadlineTimer deadline(kGiveUpMs);
    while (!socket.canReadLine() && !deadline.hasExpired())
        socket.waitForReadyRead(int(deadline.remainingTime()));
    return socket.readLine().trimmed().toStdString();
}

bool Connect(QTcpSocket &socket, int port) {
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return socket.waitForConnected(kGiveUpMs);
}

std::string FileText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
}

TEST(HeadlessProgram, StartsWithoutADisplayAnswersAtOnceAndSavesOnSigterm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A settings file in a folder that is not there yet.
    const QString settings = dir.filePath(QStringLiteral("rack/lane1/a.cfg"));
    Headless program(dir.path(), {QStringLiteral("--settings=") + settings});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.err();

    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket, port));
    EXPECT_EQ(Ask(socket, "*IDN?").rfind("ORVA,ZTX880Q,", 0), 0u);
    // Answered without anyone dismissing a box; the bound is the 2 s
    // with a wide margin for a loaded machine.
    EXPECT_LT(program.elapsedMs(), 20000);
    EXPECT_EQ(Ask(socket, "PRESet:ADD \"lane one\";*OPC?"), "1");

    EXPECT_EQ(program.quit(), 0) << program.err();
    EXPECT_NE(FileText(settings).find("lane one"), std::string::npos);

    // stderr: the missing file in one line, and nothing of the toolkit.
    const std::string &err = program.err();
    std::size_t told = 0;
    for (std::size_t at = 0; (at = err.find("starting with no presets", at)) != std::string::npos;
         ++at)
        ++told;
    EXPECT_EQ(told, 1u) << err;
    EXPECT_NE(err.find("no settings file " + settings.toStdString()), std::string::npos) << err;
    for (const QString &line : QString::fromStdString(err).split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("ztx880q: ") || line.startsWith("remote: ") ||
                    line.startsWith("web: "))
            << line.toStdString();
}

TEST(HeadlessProgram, ASecondProcessOnTheSameSettingsFileIsToldAndDoesNotSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("shared.cfg"));
    Headless first(dir.path(), {QStringLiteral("--settings=") + settings});
    const int firstPort = first.port();
    ASSERT_GT(firstPort, 0) << first.err();
    QTcpSocket one;
    ASSERT_TRUE(Connect(one, firstPort));
    EXPECT_EQ(Ask(one, "PRESet:ADD \"first\";SYSTem:SAVE;*OPC?"), "1");
    const std::string saved = FileText(settings);
    ASSERT_NE(saved.find("first"), std::string::npos);

    Headless second(dir.path(), {QStringLiteral("--settings=") + settings});
    const int secondPort = second.port();
    ASSERT_GT(secondPort, 0) << second.err();
    const std::string told = second.waitFor(QStringLiteral("holds .*does not save"));
    EXPECT_NE(told.find("process " + std::to_string(first.pid())), std::string::npos)
        << second.err();
    QTcpSocket two;
    ASSERT_TRUE(Connect(two, secondPort));
    // The presets it read are there; a save is refused, and the quit saves nothing.
    EXPECT_EQ(Ask(two, "PRESet:CATalog?"), "\"first\"");
    EXPECT_EQ(Ask(two, "PRESet:ADD \"second\";SYSTem:SAVE;SYSTem:ERRor?"),
              "-250,\"Mass storage error\"");
    EXPECT_EQ(second.quit(), 0);
    EXPECT_NE(second.err().find("settings not saved: another program"), std::string::npos)
        << second.err();
    EXPECT_EQ(FileText(settings), saved);

    // The first saves at its quit as ever, and the lock is free again after it.
    EXPECT_EQ(first.quit(), 0) << first.err();
    Headless third(dir.path(), {QStringLiteral("--settings=") + settings});
    const int thirdPort = third.port();
    ASSERT_GT(thirdPort, 0);
    QTcpSocket three;
    ASSERT_TRUE(Connect(three, thirdPort));
    EXPECT_EQ(Ask(three, "PRESet:CATalog?"), "\"first\"");
    EXPECT_EQ(third.quit(), 0);
    EXPECT_EQ(third.err().find("holds"), std::string::npos) << third.err();
}

TEST(HeadlessProgram, ASaveThatFailsAtQuitIsToldAndEndsWithStatus3) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("a.cfg"));
    Headless program(dir.path(), {QStringLiteral("--settings=") + settings});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.err();
    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket, port));
    EXPECT_EQ(Ask(socket, "*OPC?"), "1"); // start-up is over
    // Where the file should go there is now a folder: the save cannot replace it.
    ASSERT_TRUE(QDir().mkpath(settings));
    EXPECT_EQ(program.quit(), 3);
    EXPECT_NE(program.err().find("settings not saved to " + settings.toStdString()),
              std::string::npos)
        << program.err();
}

// --list needs no display and opens no window.
TEST(ListedInstruments, TwoSimulatedInstrumentsOneLineEach) {
    const auto list = [](QStringList args, std::string *out) {
        QProcess program;
        program.setProcessEnvironment(WithoutDisplay());
        args.prepend(QStringLiteral("--list"));
        program.start(QString::fromUtf8(ZTX_SIM_EXECUTABLE), args);
        if (!program.waitForFinished(kGiveUpMs)) return -1;
        *out = program.readAllStandardOutput().toStdString();
        return program.exitCode();
    };
    std::string out;
    EXPECT_EQ(list({QStringLiteral("--instruments=2")}, &out), 0);
    const QRegularExpression line(
        QStringLiteral("^(ZTX880Q-000[12]) +ORVA_ZTX880Q +usb 1-\\d+ +free$"),
        QRegularExpression::MultilineOption);
    auto lines = line.globalMatch(QString::fromStdString(out));
    std::vector<std::string> serials;
    while (lines.hasNext())
        serials.push_back(lines.next().captured(1).toStdString());
    EXPECT_EQ(serials, (std::vector<std::string>{"ZTX880Q-0001", "ZTX880Q-0002"})) << out;

    EXPECT_EQ(
        list({QStringLiteral("--instruments=2"), QStringLiteral("--serial=ZTX880Q-0002")}, &out),
        0);
    EXPECT_EQ(out.find("ZTX880Q-0001"), std::string::npos) << out;
    EXPECT_NE(out.find("ZTX880Q-0002"), std::string::npos) << out;
    EXPECT_EQ(list({QStringLiteral("--serial=ZTX880Q-0009")}, &out), 2);
    EXPECT_EQ(out, "");
}

} // namespace

namespace {

int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

} // namespace

// Port 80 (the default) without the privilege to take it: one line on stderr,
// and the command port serves as ever.
TEST(HeadlessProgram, AWebPortItMayNotTakeIsOneLineAndTheRestRuns) {
    QFile unprivileged(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    if (unprivileged.open(QIODevice::ReadOnly) && unprivileged.readAll().trimmed().toInt() <= 80)
        GTEST_SKIP() << "port 80 needs no privilege on this machine";
    QStringList under;
    if (geteuid() == 0) {
        // Root holds the privilege: the child runs without it.
        if (!QFile::exists(QStringLiteral("/usr/bin/setpriv"))) GTEST_SKIP() << "no setpriv";
        under = {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--bounding-set=-net_bind_service")};
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Headless program(dir.path(), {QStringLiteral("--settings=") + dir.filePath("a.cfg"),
                                  QStringLiteral("--web=80")}, under);
    const int port = program.port();
    ASSERT_GT(port, 0) << program.err();
    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket, port));
    EXPECT_EQ(Ask(socket, "*IDN?").rfind("ORVA,ZTX880Q,", 0), 0u);
    EXPECT_EQ(program.quit(), 0) << program.err();
    EXPECT_EQ(Count(program.err(), "web page"), 1) << program.err();
    EXPECT_EQ(Count(program.err(), "cannot serve the web page on 127.0.0.1:80"), 1) << program.err();
    EXPECT_EQ(Count(program.err(), "CAP_NET_BIND_SERVICE"), 1) << program.err();
    EXPECT_EQ(Count(program.err(), "web: listening"), 0) << program.err();
}

TEST(HeadlessProgram, NoWebServesNoPage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Headless program(dir.path(), {QStringLiteral("--settings=") + dir.filePath("a.cfg"),
                                  QStringLiteral("--no-web")});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.err();
    QTcpSocket socket;
    ASSERT_TRUE(Connect(socket, port));
    EXPECT_EQ(Ask(socket, "*OPC?"), "1"); // start-up is over
    EXPECT_EQ(program.quit(), 0) << program.err();
    EXPECT_EQ(Count(program.err(), "web"), 0) << program.err();
}
