// Clock source (external clock or internal VCO band) and VCO band selection.
#pragma once

// The VCO bands of the ring VCO_SEL.
inline constexpr int kFirstBand = 1;
inline constexpr int kLastBand = 10;

int set_clock(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
