// The controls whose state the instrument holds, not the panel: the output
// switches and the PRBS pattern. A reconnect does not send them; it reads them
// back and the panel takes over what the instrument holds. A change made while
// the instrument cannot take it (not connected, or its board does not answer)
// would be undone by that read-back, so they are dimmed meanwhile, with a
// tooltip that says why; they hold what they showed until the read-back.
#pragma once

// why: the reason shown on their tooltips (dimmed), or nullptr / "" (usable,
// with their own tooltips back). Works on the main panel. A dimmed control that
// had the keyboard focus hands it on to the next control (the user interface
// library does that for every dimmed control).
void DimHeldControls(const char *why);

// Puts reason above the control's own tooltip on the main panel (the one the
// panel resource gives it, remembered at the first call for that panel);
// nullptr or "" puts the own tooltip back.
void ShowReasonOnTooltip(int control, const char *reason);
