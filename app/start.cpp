// The start-up both panel programs share; see start.h.
#include "app/start.h"

#include "app/quit_signals.h"
#include "app/shell.h"
#include "remote/command_port.h"
#include "session/probe.h"
#include "transport/lowlevel.h"
#include "ui/userint.h"

#include <cstdio>
#include <iostream>
#include <vector>

int StartProgram(int argc, char *argv[], const ProgramStart &program) {
    IgnoreBrokenPipes();
    ProgramOptions options;
    if (const auto exit =
            ParseCommandLine(argc, argv, program.identity, &options, std::cout, std::cerr))
        return *exit;
    usb_select_serial(options.serial);
    if (program.instrument) program.instrument(options);
    if (options.list) return RunList(stdout);
    if (options.probe) return RunProbe(stdout);
    std::vector<char *> args = ToolkitArgv(options);
    const int count = static_cast<int>(args.size()) - 1;

    // The run time comes up here, before any window (the simulator's opens
    // with the panel); the panel program's own initialisation then finds it
    // up and goes on.
    if (options.headless) QuietToolkitWarnings();
    if (!InitUserInterface(count, args.data())) {
        if (!options.headless)
            std::fprintf(stderr, "%s: --headless runs without a display\n", program.identity.name);
        return -1;
    }
    if (!OpenCommandPortIfAsked(options, program.identity.name, std::cerr))
        return kCommandLineError;
    if (program.panel) return program.panel(count, args.data(), options);
    return RunPanelProgram(count, args.data(), options);
}
