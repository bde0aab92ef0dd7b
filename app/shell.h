// Start-up and quit of the panel program.
#pragma once

// The whole program: initialise the run time, load and show the panel, load the
// settings, run the event loop, discard the panel. 0 after a quit, -1 when the
// run time or the panel could not be brought up.
int RunPanelProgram(int argc, char *argv[]);

int QuitAll(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
