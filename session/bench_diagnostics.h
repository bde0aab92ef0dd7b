// Bench diagnostics of the program: a callback that closes and reopens the
// instrument. No control of the panel is bound to it and the command port does
// not call it; it is kept for bring-up at the bench, where a developer binds it
// to a control of a scratch resource or calls it from a debugger.
#pragma once

// Closes and reopens the instrument on a commit.
int DAC_RESET(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
