// The panel programs' command line.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Every Parse call below parses as this program; the simulator identities further down differ from
// it, and that difference alone decides whether --probe and --instruments are accepted.
constexpr ProgramIdentity kProgram{"ztx880q", "The control panel", true};

// Holds what one ParseCommandLine call yields. exit stays empty when the program should go on
// starting. It holds the status to end with when it should stop: 0 for help and version,
// kCommandLineError for a refusal. out and err hold what was printed to each stream.
struct Parsed {
    std::optional<int> exit;
    ProgramOptions options;
    std::string out, err;
};

// Builds an argv as main would get it: the program name as argv[0], then args, then a null. The
// count passed on is args plus the name, without the null.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "ztx880q");
    std::vector<char *> argv;
    // The name is inserted before any pointer is taken, and args is not resized afterwards. So
    // every data() pointer stays valid while ParseCommandLine runs, and the strings are writable
    // as argv's are.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed run;
    std::ostringstream out, err;
    run.exit = ParseCommandLine(static_cast<int>(args.size()), argv.data(), kProgram, &run.options,
                                out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// With no arguments, toolkitArgs holds argv[0] alone, so the toolkit sees just the program name,
// and nothing is printed on either stream.
TEST(CommandLine, WithoutOptionsTheProgramStartsAsAlways) {
    const Parsed run = Parse({});
    EXPECT_EQ(run.exit, std::nullopt);
    EXPECT_FALSE(run.options.remote);
    EXPECT_EQ(run.options.toolkitArgs, std::vector<std::string>{"ztx880q"});
    EXPECT_EQ(run.out + run.err, "");
}

// Bare --remote takes port 5025 on the loopback. --remote-bind alone also turns the port on. The
// address may come as the next argument, and --remote and --remote-bind may come in either order.
// Ports 0 and 65535 are the accepted ends.
TEST(CommandLine, ReadsTheCommandPortOptions) {
    const struct {
        std::vector<std::string> args;
        bool remote;
        int port;
        std::string address;
    } cases[] = {
        {{"--remote"}, true, 5025, "127.0.0.1"},
        {{"--remote=5555"}, true, 5555, "127.0.0.1"},
        {{"--remote=0"}, true, 0, "127.0.0.1"},
        {{"--remote=65535"}, true, 65535, "127.0.0.1"},
        {{"--remote-bind=0.0.0.0"}, true, 5025, "0.0.0.0"},
        {{"--remote-bind", "::1", "--remote=6000"}, true, 6000, "::1"},
        {{"--remote=6000", "--remote-bind=192.168.7.2"}, true, 6000, "192.168.7.2"},
    };
    for (const auto &c : cases) {
        const Parsed run = Parse(c.args);
        // Names each failure by the case's first argument, since several cases share their
        // expectations.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(run.exit, std::nullopt) << run.err;
        EXPECT_EQ(run.options.remote, c.remote);
        EXPECT_EQ(run.options.port, c.port);
        EXPECT_EQ(run.options.address, c.address);
    }
}

TEST(CommandLine, OnlyThePanelOnTheRealBridgeTakesTheProbe) {
    EXPECT_TRUE(Parse({"--probe"}).options.probe);
    EXPECT_NE(Parse({"--help"}).out.find("--probe"), std::string::npos);

    // Given only a name and a description, this identity refuses --probe as an unknown option,
    // with the error status.
    constexpr ProgramIdentity simulator{"ztx880q-sim", "The simulator"};
    char program[] = "ztx880q-sim", probe[] = "--probe";
    char *argv[] = {program, probe, nullptr};
    ProgramOptions options;
    std::ostringstream out, err;
    EXPECT_EQ(ParseCommandLine(2, argv, simulator, &options, out, err), kCommandLineError);
    EXPECT_NE(err.str().find("unknown option '--probe'"), std::string::npos) << err.str();
}

// Arguments the parser does not know are kept in their order after argv[0], and --remote is taken
// out. ToolkitArgv turns the four strings into a char* array that ends in a null, so its size is
// 5.
TEST(CommandLine, PassesToolkitOptionsOnAndKeepsItsOwn) {
    const Parsed run = Parse({"-platform", "offscreen", "--remote=7000", "-reverse"});
    EXPECT_EQ(run.exit, std::nullopt);
    EXPECT_EQ(run.options.toolkitArgs,
              (std::vector<std::string>{"ztx880q", "-platform", "offscreen", "-reverse"}));
    ProgramOptions options = run.options;
    const std::vector<char *> argv = ToolkitArgv(options);
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_STREQ(argv[1], "-platform");
    EXPECT_EQ(argv[4], nullptr);
}

TEST(CommandLine, HelpAndVersionPrintAndEnd) {
    for (const char *help : {"--help", "-h"}) {
        // Help ends the run even after a valid --remote: exit 0, usage on out, nothing on err.
        const Parsed run = Parse({"--remote", help});
        EXPECT_EQ(run.exit, 0);
        EXPECT_NE(run.out.find("Usage: ztx880q"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--remote[=PORT]"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    const Parsed version = Parse({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, "ztx880q " + std::string(ProgramVersion()) + "\n");
    // Checked so that the exact comparison above cannot pass on an empty version string.
    EXPECT_FALSE(ProgramVersion().empty());
}

// Each refusal ends with the error status, writes a message to err that starts with the program
// name and a colon, and prints nothing on out. A port above 65535, a negative port, an empty port
// or one with trailing letters is refused. An address must be numeric: a host name or a three-part
// dotted address fails. --remote-bind as the last argument lacks its value.
TEST(CommandLine, RefusesWhatItCannotFollow) {
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--remote=99999"}, "invalid port '99999'"},
        {{"--remote=-1"}, "invalid port '-1'"},
        {{"--remote="}, "invalid port ''"},
        {{"--remote=50x"}, "invalid port '50x'"},
        {{"--remote-bind=localhost"}, "invalid address 'localhost'"},
        {{"--remote-bind=1.2.3"}, "invalid address '1.2.3'"},
        {{"--remote-bind"}, "--remote-bind needs an address"},
        {{"--remote-port=5025"}, "unknown option '--remote-port=5025'"},
        {{"--verbose"}, "unknown option '--verbose'"},
    };
    for (const auto &c : cases) {
        const Parsed run = Parse(c.args);
        EXPECT_EQ(run.exit, kCommandLineError) << c.args.front();
        EXPECT_EQ(run.err.rfind("ztx880q: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace

namespace {

TEST(CommandLine, ReadsTheBenchOptions) {
    const Parsed headless = Parse({"--headless"});
    EXPECT_EQ(headless.exit, std::nullopt) << headless.err;
    EXPECT_TRUE(headless.options.headless);
    EXPECT_TRUE(headless.options.remote); // a program without a window is driven by its port
    EXPECT_EQ(headless.options.port, kDefaultCommandPort);
    // The program picks the platform, after any the user gave, so it wins.
    const std::vector<std::string> toolkit = {"ztx880q", "-platform", "xcb", "-platform",
                                              "offscreen"};
    EXPECT_EQ(Parse({"-platform", "xcb", "--headless"}).options.toolkitArgs, toolkit);

    // None of the bench options reaches toolkitArgs. --settings takes its value as the next
    // argument, and --no-announce clears announce, which is on by default.
    const Parsed bench = Parse({"--serial=ZTX880Q-0002", "--settings", "/var/lib/z/a.cfg", "--list",
                                "--no-announce", "--remote-bind=0.0.0.0"});
    EXPECT_EQ(bench.exit, std::nullopt) << bench.err;
    EXPECT_EQ(bench.options.serial, "ZTX880Q-0002");
    EXPECT_EQ(bench.options.settings, "/var/lib/z/a.cfg");
    EXPECT_TRUE(bench.options.list);
    EXPECT_FALSE(bench.options.announce);
    EXPECT_FALSE(bench.options.headless);
    EXPECT_EQ(bench.options.toolkitArgs, std::vector<std::string>{"ztx880q"});

    const Parsed plain = Parse({});
    EXPECT_TRUE(plain.options.announce);
    EXPECT_EQ(plain.options.serial, "");
    EXPECT_EQ(plain.options.settings, "");
}

// The web page is on by default at port 80. --web=N or --web N sets the port, including 0.
// --no-web and --web=off turn it off, and a port given before --no-web is kept.
TEST(CommandLine, TheWebPageFollowsTheCommandPortOnPort80UnlessTold) {
    const struct {
        std::vector<std::string> args;
        bool web;
        int port;
    } cases[] = {
        {{}, true, 80},
        {{"--remote"}, true, 80},
        {{"--web=8080"}, true, 8080},
        {{"--web", "0"}, true, 0},
        {{"--no-web", "--remote"}, false, 80},
        {{"--web=8080", "--no-web"}, false, 8080},
        {{"--web=off"}, false, 80},
    };
    for (const auto &c : cases) {
        const Parsed run = Parse(c.args);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        EXPECT_EQ(run.exit, std::nullopt) << run.err;
        EXPECT_EQ(run.options.web, c.web);
        EXPECT_EQ(run.options.webPort, c.port);
    }
    EXPECT_NE(Parse({"--help"}).out.find("--web=PORT"), std::string::npos);
}

// --serial=... is not cut down to a prefix of a longer option: --serialnumber is unknown.
// --instruments is unknown because kProgram does not accept it.
TEST(CommandLine, RefusesBenchOptionsItCannotFollow) {
    const struct {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"--serial"}, "--serial needs a serial number"},
        {{"--serial="}, "--serial needs a serial number"},
        {{"--serial=ZTX880Q-0001-EXTRA"}, "too long"},
        {{"--settings="}, "--settings needs a file name"},
        {{"--settings=/var/lib/"}, "names a folder"},
        {{"--instruments=2"}, "unknown option '--instruments=2'"}, // the simulator's only
        {{"--serialnumber=1"}, "unknown option"},
        {{"--web=http"}, "invalid web port 'http'"},
        {{"--web=65536"}, "invalid web port '65536'"},
        {{"--web="}, "invalid web port ''"},
        {{"--web"}, "invalid web port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        const Parsed run = Parse(c.args);
        EXPECT_EQ(run.exit, kCommandLineError);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST(CommandLine, TheSimulatorTakesHowManyInstruments) {
    // With the fourth field set, this identity accepts --instruments.
    constexpr ProgramIdentity simulator{"ztx880q-sim", "The simulator", false, true};
    // arg is taken by value, so arg.data() is a writable pointer that lives as long as the call.
    const auto parse = [&](std::string arg, ProgramOptions *options) {
        char program[] = "ztx880q-sim";
        char *argv[] = {program, arg.data(), nullptr};
        std::ostringstream out, err;
        return ParseCommandLine(2, argv, simulator, options, out, err);
    };
    ProgramOptions options;
    EXPECT_EQ(parse("--instruments=2", &options), std::nullopt);
    EXPECT_EQ(options.instruments, 2);
    // The same options object is reused, and parsing --list leaves instruments at 1 again. So a
    // parse does not carry over the count from the call before it.
    EXPECT_EQ(parse("--list", &options), std::nullopt);
    EXPECT_EQ(options.instruments, 1);
    // Counts 0 and 9 are outside what is accepted, so 2 lies inside the range. A non-number or an
    // empty value is refused as well.
    for (const char *bad :
         {"--instruments=0", "--instruments=9", "--instruments=x", "--instruments="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse(bad, &options), kCommandLineError);
    }
}

} // namespace
