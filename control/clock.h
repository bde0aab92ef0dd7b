// Clock source (external clock or internal VCO band) and VCO band selection.
#pragma once

// The VCO bands of the ring VCO_SEL.
inline constexpr int kFirstBand = 1;
inline constexpr int kLastBand = 10;

// Sends the clock source and band the panel shows, as a change of them would,
// but without the generator reset a user's change of source brings: the caller
// resets once when everything is sent. A panel with no source chosen yet (as at
// first start) is set to the external clock first.
void ApplyShownClock();

int set_clock(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
