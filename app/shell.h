// Start-up and quit of the panel program.
#pragma once

#include "app/command_line.h"

// The whole program: initialise the run time, load and show the panel, load the
// settings, run the event loop, discard the panel. 0 after a quit, -1 when the
// run time or the panel could not be brought up; headless, kExitSettingsNotSaved
// after a quit whose save failed. The options give the settings file and
// whether the program runs headless.
int RunPanelProgram(int argc, char *argv[], const ProgramOptions &options = ProgramOptions{});

int QuitAll(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
