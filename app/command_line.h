// The command line of both panel programs. Without options the program starts
// as it always has; the options below are read before any window exists, so
// --help and --version work without a display.
#pragma once

#include "session/options.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kCommandLineError = 2; // exit status of a command line we cannot follow
inline constexpr int kExitSettingsNotSaved = 3; // headless: the settings could not be saved at quit
inline constexpr int kMaxSimulatedInstruments = 8;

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

// argv for the toolkit: pointers into options.toolkitArgs, null-terminated.
std::vector<char *> ToolkitArgv(ProgramOptions &options);
