// Sync-output divider: ratio from DIV_RING or the two fixed check boxes.
#pragma once

int divider(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Writes the low eight bits of value to the divider port (expander 1, pins 0-7).
void set2644(int value);
