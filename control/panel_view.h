// The panel as a view of the settings model (settings_model.h): what the
// program sets goes into the model and onto its control together, a user's
// change is taken into the model by the control's callback, and the data-rate
// list is drawn from the preset store.
#pragma once

// Sets a control of the main panel as SetCtrlVal does (with its coercion into
// the control's range, and its result), then takes the value the control holds
// into the model. A control the model does not hold is only set.
int SetShown(int control, int value);
int SetShown(int control, double value);
int SetShown(int control, const char *text);

// Takes the value a control of the main panel holds into the model (a control
// the model does not hold: nothing). The callbacks call it first, for the
// control the user changed.
void TakeFromPanel(int control);
// Every setting the panel shows, into the model (after the panel is loaded).
void TakeShownSettings();
// The data-rate list's selection into the preset store, as a choice made in
// the list: none while the list has entries but no item is selected.
void TakeListSelection();

// Draws the data-rate list from the preset store, with the store's selection.
void ShowPresetList();
// Draws every setting of the model on the panel: the data-rate list, the
// controls' values, the clock, divider and pattern (values only; dimming and
// visibility are the callbacks'). Nothing reaches the instrument.
void ShowSettingsModel();
// The store's selection on the list (none for kNoPreset).
void ShowListSelection();
