#include "app/monitor.h"
#include "control/analog.h"
#include "control/clock.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control/prbs.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

// A freshly opened instrument has lost its state: replay the panel's divider,
// clock source and selected preset, in that order, through the callbacks that
// the user's own actions would run. The output stages and the pattern are not
// sent: the instrument keeps them, and the panel is set to show what it holds.
void ReapplyOnConnect() {
    divider(panelHandle, kDivideByRing, EVENT_COMMIT, nullptr, 0, 0);
    set_clock(panelHandle, PANELMAIN_EXT_CLK, EVENT_COMMIT, nullptr, 0, 0);
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ReadBackOutputSwitches();
    ReadBackPattern();
}
