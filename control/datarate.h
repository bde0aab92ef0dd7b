// Data-rate list commands: select (edit_freq), add and delete (program_frequency),
// apply (set_freq).
#pragma once

int edit_freq(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
// Applies the preset the list has selected, as selecting it does (the analog
// values, then one generator reset). 1 when one was selected and applied, 0
// when the list selects none (nothing is sent then; with entries in the list
// the analog controls then edit no preset, see kNoPreset).
int ApplySelectedPreset();
int program_frequency(int panel, int control, int event, void *callbackData, int eventData1,
                      int eventData2);
int set_freq(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
