#include "app/command_line.h"
#include "app/quit_signals.h"
#include "app/shell.h"
#include "remote/command_port.h"
#include "session/probe.h"
#include "transport/lowlevel.h"
#include "ui/userint.h"

#include <cstdio>
#include <iostream>
#include <vector>

int main(int argc, char *argv[]) {
    constexpr ProgramIdentity kProgram{"ztx880q", "The control panel of the ZTX880Q PRBS generator",
                                       true};
    IgnoreBrokenPipes();
    ProgramOptions options;
    if (const auto exit = ParseCommandLine(argc, argv, kProgram, &options, std::cout, std::cerr))
        return *exit;
    usb_select_serial(options.serial);
    if (options.list) return RunList(stdout);
    if (options.probe) return RunProbe(stdout);
    std::vector<char *> args = ToolkitArgv(options);
    const int count = static_cast<int>(args.size()) - 1;
    if (options.headless) QuietToolkitWarnings();
    if (!InitUserInterface(count, args.data())) {
        if (!options.headless)
            std::fprintf(stderr, "%s: --headless runs without a display\n", kProgram.name);
        return -1;
    }
    if (!OpenCommandPortIfAsked(options, kProgram.name, std::cerr)) return kCommandLineError;
    return RunPanelProgram(count, args.data(), options);
}
