// PRBS pattern select and generator reset; the debug check box.
#pragma once

extern int debugFlag;

// The values of the pattern ring PRBS_SEL.
inline constexpr int kPrbs7 = 1;
inline constexpr int kPrbs15 = 2;

int prbs_sel(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int prbs_reset(int panel, int control, int event, void *callbackData, int eventData1,
               int eventData2);
int CB_Debug(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

// While connected: sets PRBS_SEL to the pattern the instrument's pattern line
// holds. Reads the pin; writes nothing.
void ReadBackPattern();
