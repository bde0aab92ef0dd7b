// Sync-output divider: ratio from DIV_RING or the two fixed check boxes.
#pragma once

#include "ui/main_panel.h"

// The divider's three mode check boxes, one radio group, by what each selects.
// The resource keeps its own names for them.
inline constexpr int kDivideByRing = PANELMAIN_CHECKBOX_1;        // the ratio on DIV_RING
inline constexpr int kDivideForEyeDiagram = PANELMAIN_CHECKBOX_2; // ratio 252
inline constexpr int kDivideForPattern = PANELMAIN_CHECKBOX_3;    // ratio 254

int divider(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Sends the ratio of the mode the panel shows (the ring's, 252 or 254), as a
// commit on that mode's check box would, leaving the focus where it is.
void ApplyShownDivider();
// Writes the low eight bits of value to the divider port (expander 1, pins 0-7).
void set2644(int value);
