// The simulator program on a rack: headless (no display at all), one settings
// file per process, and --list. Each test runs the program as a child process,
// in real time, with DISPLAY and QT_QPA_PLATFORM taken from its environment.
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    // runner: a program that runs the simulator (setpriv as another user); empty: none.
    Headless(const QString &dir, QStringList args, QStringList runner = {}) {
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
        if (runner.isEmpty()) {
            program_.start(QString::fromUtf8(ZTX_SIM_EXECUTABLE), args);
        } else {
            const QString first = runner.takeFirst();
            program_.start(first,
                           runner + QStringList{QString::fromUtf8(ZTX_SIM_EXECUTABLE)} + args);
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
    // Its session added a preset that is now lost: said, and the status is 3.
    EXPECT_EQ(second.quit(), 3);
    EXPECT_NE(second.err().find("settings not saved: another program"), std::string::npos)
        << second.err();
    // (The output switches may be lost too: the panel takes the stages over
    // from the instrument once it connects, which may come before the quit.)
    EXPECT_NE(second.err().find("; lost: the preset added (\"second\")"), std::string::npos)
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

// A program started with fork and exec, so that the test holds the ends of its
// pipes itself: stderr goes to a pipe the test reads, stdout to a pipe nobody
// ever reads (closed before the program starts) or to /dev/null.
class Piped {
  public:
    Piped(const char *program, const QString &dir, const QStringList &args, bool stdoutClosed) {
        std::vector<std::string> argStore{program};
        for (const QString &a : args)
            argStore.push_back(a.toStdString());
        std::vector<char *> argv;
        for (std::string &a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore;
        for (const QString &e : WithoutDisplay().toStringList())
            envStore.push_back(e.toStdString());
        std::vector<char *> envp;
        for (std::string &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string workDir = dir.toStdString();

        int err[2], out[2];
        if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(stdoutClosed ? out[1] : null, STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // As from a shell: Qt's sockets in this test have set it ignored.
            ::signal(SIGPIPE, SIG_DFL);
            if (::chdir(workDir.c_str()) == 0) ::execve(program, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(err[1]);
        ::close(out[1]);
        ::close(out[0]); // nobody reads stdout, from the start
        errRead_ = err[0];
    }
    ~Piped() {
        if (errRead_ >= 0) ::close(errRead_);
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Reads stderr up to the line that tells the command port, then closes
    // the pipe, as `| head -n1` would: every later line meets a closed pipe.
    int PortThenClose() {
        std::string text;
        const QRegularExpression re(QStringLiteral("remote: listening on [^ ]*:(\\d+)\n"));
        const QDeadlineTimer deadline(kGiveUpMs);
        int port = 0;
        while (port == 0 && !deadline.hasExpired()) {
            pollfd p{errRead_, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(errRead_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, std::size_t(n));
            const auto m = re.match(QString::fromStdString(text));
            if (m.hasMatch()) port = m.captured(1).toInt();
        }
        ::close(errRead_);
        errRead_ = -1;
        told_ = text;
        return port;
    }
    // Sends SIGTERM and waits: the exit status, -1 for an end by a signal
    // (with the signal in *signal), -2 when it did not end in time.
    int Quit(int *signal) {
        ::kill(pid_, SIGTERM);
        const QDeadlineTimer deadline(kGiveUpMs);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) return -2;
            ::usleep(10000); // a child process in real time, not the simulated clock
        }
        ended_ = true;
        *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &told() const { return told_; }

  private:
    pid_t pid_ = -1;
    int errRead_ = -1;
    bool ended_ = false;
    std::string told_;
};

// A reader that goes away ends no program. The panel program's stderr is read
// for its first lines only (`2>&1 >/dev/null | head -n1`), the simulator's
// stdout is a pipe nobody reads from the start; each line after that meets a
// closed pipe (a client's arrival is one). The preset a client adds is saved
// at the quit as ever, and the status is 0.
TEST(HeadlessProgram, AClosedPipeEndsNothingAndThePresetIsSaved) {
    struct Case {
        const char *what;
        const char *program;
        bool stdoutClosed;
    };
    for (const Case &c : {Case{"panel, stderr closed", ZTX_PANEL_EXECUTABLE, false},
                          Case{"simulator, stdout and stderr closed", ZTX_SIM_EXECUTABLE, true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString settings = dir.filePath(QStringLiteral("mine.cfg"));
        Piped program(c.program, dir.path(),
                      {QStringLiteral("--headless"), QStringLiteral("--remote=0"),
                       QStringLiteral("--settings=") + settings},
                      c.stdoutClosed);
        const int port = program.PortThenClose();
        ASSERT_GT(port, 0) << program.told();
        QTcpSocket socket;
        ASSERT_TRUE(Connect(socket, port));
        EXPECT_EQ(Ask(socket, "PRESet:ADD \"mine\";*OPC?"), "1");
        EXPECT_EQ(Ask(socket, "*IDN?").rfind("ORVA,ZTX880Q,", 0), 0u);
        socket.disconnectFromHost();
        int signal = 0;
        EXPECT_EQ(program.Quit(&signal), 0);
        EXPECT_EQ(signal, 0);
        EXPECT_EQ(FileText(settings).substr(0, 8), "mine\nD1 ");
    }
}

// Two instances on one file: the first adds "first", the second is told that
// the file is held and adds "second"; the first quits and saves, then the
// second, which must not save over it (status 3: its preset is lost, and said).
void ExpectOneSaves(const QString &dir, const QStringList &firstArgs,
                    const QStringList &firstRunner, const QStringList &secondArgs,
                    const QStringList &secondRunner, const QString &file) {
    Headless first(dir, firstArgs, firstRunner);
    const int firstPort = first.port();
    ASSERT_GT(firstPort, 0) << first.err();
    QTcpSocket one;
    ASSERT_TRUE(Connect(one, firstPort));
    EXPECT_EQ(Ask(one, "PRESet:ADD \"first\";*OPC?"), "1");

    Headless second(dir, secondArgs, secondRunner);
    const int secondPort = second.port();
    ASSERT_GT(secondPort, 0) << second.err();
    EXPECT_NE(second.waitFor(QStringLiteral("holds .*does not save")), "") << second.err();
    QTcpSocket two;
    ASSERT_TRUE(Connect(two, secondPort));
    EXPECT_EQ(Ask(two, "PRESet:ADD \"second\";*OPC?"), "1");

    EXPECT_EQ(first.quit(), 0) << first.err();
    EXPECT_EQ(second.quit(), 3) << second.err();
    const std::string saved = FileText(file);
    EXPECT_EQ(saved.substr(0, 9), "first\nD1 ");
    EXPECT_EQ(saved.find("second"), std::string::npos) << saved;
}

// A link and its target are one file, and so one lock, whichever name each
// instance is given and whichever comes first.
TEST(HeadlessProgram, TwoNamesOfOneFileShareItsLock) {
    const QStringList byLink{};
    const QStringList byTarget{QStringLiteral("--settings=real/target.cfg")};
    for (const bool linkFirst : {true, false}) {
        SCOPED_TRACE(linkFirst ? "the link's name first" : "the target's name first");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
        ASSERT_EQ(::symlink("real/target.cfg", dir.filePath("settings.cfg").toUtf8().constData()),
                  0);
        ExpectOneSaves(dir.path(), linkFirst ? byLink : byTarget, {}, linkFirst ? byTarget : byLink,
                       {}, dir.filePath("real/target.cfg"));
        EXPECT_TRUE(QFileInfo(dir.filePath("settings.cfg")).isSymLink());
    }
}

// A folder that takes no new file, holding a file every user may write: the
// instance that cannot make the lock file beside it still meets the other's
// lock. Staged with two users: root, whose folder it is, and nobody.
TEST(HeadlessProgram, AReadOnlyFolderWithAWritableFileStillHasOneLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "staging a second user needs root (setpriv to nobody)";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody";
    const QStringList asNobody{setpriv, "--reuid=" + QString::number(nobody->pw_uid),
                               "--regid=" + QString::number(nobody->pw_gid),
                               QStringLiteral("--clear-groups")};
    if (::access(ZTX_SIM_EXECUTABLE, X_OK) != 0)
        GTEST_SKIP() << "the simulator cannot be run from here";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0755), 0);
    const QString folder = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0755), 0); // root's: nobody adds nothing
    const QString file = folder + QStringLiteral("/settings.cfg");
    struct Case {
        const char *what;
        QStringList first, second;
    };
    for (const Case &c : {Case{"root first", {}, asNobody}, Case{"nobody first", asNobody, {}},
                          Case{"nobody twice", asNobody, asNobody}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        QFile empty(file);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        ASSERT_EQ(::chmod(file.toUtf8().constData(), 0666), 0);
        ExpectOneSaves(folder, {}, c.first, {}, c.second, file);
    }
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

namespace {

// --serial naming an instrument that is not there: said on stderr at the
// first poll, with the serial numbers that are there (or that none is), and
// the program keeps waiting for it.
TEST(HeadlessProgram, ASerialThatIsNotThereIsToldWithTheOnesThatAre) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Headless two(dir.path(), {QStringLiteral("--serial=ZTX880Q-0009"),
                              QStringLiteral("--instruments=2")});
    EXPECT_NE(two.waitFor(QStringLiteral("no instrument ZTX880Q-0009")), "") << two.err();
    EXPECT_NE(two.err().find("ztx880q: no instrument ZTX880Q-0009 is attached (attached: "
                             "ZTX880Q-0001, ZTX880Q-0002); waiting for it\n"),
              std::string::npos)
        << two.err();
    EXPECT_EQ(two.quit(), 0) << two.err(); // still running, waiting for it
}

} // namespace
