// The start-up both panel programs share, the real one and the simulator's,
// with and without a display: their mains differ only in what stands for the
// instrument and in what opens beside the panel.
#pragma once

#include "app/command_line.h"

#include <functional>

struct ProgramStart {
    ProgramIdentity identity;
    // Called once the options are read and the instrument chosen (--serial),
    // before --list, --probe or the panel look for it: the simulator attaches
    // its simulated instruments here. Empty: the machine's own USB.
    std::function<void(const ProgramOptions &)> instrument;
    // Runs the panel program with the run time up and the command port open
    // (when asked); returns the program's exit status. Empty: RunPanelProgram.
    // The simulator opens its window around it.
    std::function<int(int argc, char *argv[], const ProgramOptions &)> panel;
};

// A program's whole main: ignores a broken pipe, reads the command line
// (--help, --version and a command line it cannot follow end here), answers
// --list and --probe without a window, brings up the run time (without a
// display, --headless is said to be needed: -1), opens the command port when
// asked (one that cannot be opened: kCommandLineError, no panel started), then
// runs the panel. Returns main's exit status.
int StartProgram(int argc, char *argv[], const ProgramStart &program);
