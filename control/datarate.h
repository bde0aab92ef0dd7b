// Data-rate list commands: select (edit_freq), add and delete (program_frequency),
// apply (set_freq).
#pragma once

#include <string_view>

int edit_freq(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
// Applies the preset the list has selected, as selecting it does (the analog
// values, then one generator reset). 1 when one was selected and applied, 0
// when the list selects none (nothing is sent then; with entries in the list
// the analog controls then edit no preset, see kNoPreset).
int ApplySelectedPreset();
// Adds a data rate named typed (line breaks dropped, cut as PresetNameFromText
// cuts) holding what the controls show, as the add button does, without the
// name box or the focus: the selected entry is applied again, then the new
// one is selected and named. False, and nothing changed, when the store is
// full or the name is blank.
bool AddPreset(std::string_view typed);
int program_frequency(int panel, int control, int event, void *callbackData, int eventData1,
                      int eventData2);
int set_freq(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
