// Clock source (external clock or internal VCO band) and VCO band selection.
#pragma once

int set_clock(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
