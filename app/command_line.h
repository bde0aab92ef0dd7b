// The command line of both panel programs. Without options the program starts
// as it always has; the options below are read before any window exists, so
// --help and --version work without a display.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kDefaultCommandPort = 5025; // the usual port of SCPI over TCP
inline constexpr const char *kDefaultCommandAddress = "127.0.0.1";
inline constexpr int kDefaultWebPort = 80; // where a browser looks without a port typed
inline constexpr int kCommandLineError = 2; // exit status of a command line we cannot follow
inline constexpr int kListFoundNone = 2;    // exit status of --list when no instrument is attached
inline constexpr int kExitSettingsNotSaved = 3; // headless: the settings could not be saved at quit
inline constexpr int kMaxSimulatedInstruments = 8;

struct ProgramOptions {
    bool probe = false;  // read the instrument's chips and exit (app/probe.h)
    bool remote = false; // open the command port
    int port = kDefaultCommandPort;
    std::string address = kDefaultCommandAddress;
    // No window and no display: Qt's offscreen platform, the command port open,
    // every message one line on stderr with its default answer.
    bool headless = false;
    bool list = false;    // print the attached instruments and exit
    std::string serial;   // the one instrument this process is for; empty: any
    std::string settings; // the settings file; empty: settings.cfg in the working folder
    bool announce = true; // announce the command port over mDNS when it can be found
    // The web page and the identification document, served whenever the
    // command port is open, on its address.
    bool web = true;
    int webPort = kDefaultWebPort;
    bool vxi11 = true;    // the VXI-11 server runs with the command port
    int instruments = 1;  // the simulator: how many simulated instruments are attached
    // argv[0] and the arguments left for the toolkit (-platform offscreen ...).
    std::vector<std::string> toolkitArgs;
};

// What the program is, for --help: its name and one line about it.
struct ProgramIdentity {
    const char *name;       // "ztx880q"
    const char *purpose;    // "the control panel of the ZTX880Q PRBS generator"
    bool probe = false;     // it takes --probe
    bool simulator = false; // it takes --instruments
};

// Reads the command line into options. Returns the exit status when the
// program is to end at once (0 after --help or --version, printed on out;
// kCommandLineError for a command line it cannot follow, said on err), and
// nullopt when it is to start.
std::optional<int> ParseCommandLine(int argc, char *argv[], const ProgramIdentity &program,
                                    ProgramOptions *options, std::ostream &out, std::ostream &err);

// "1.2.1"
std::string_view ProgramVersion();

// argv for the toolkit: pointers into options.toolkitArgs, null-terminated.
std::vector<char *> ToolkitArgv(ProgramOptions &options);
