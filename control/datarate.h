// Data-rate list commands: select (edit_freq), add and delete (program_frequency),
// apply (set_freq).
#pragma once

int edit_freq(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
int program_frequency(int panel, int control, int event, void *callbackData, int eventData1,
                      int eventData2);
int set_freq(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
