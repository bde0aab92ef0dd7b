#include "control/analog.h"
#include "control/clock.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control/prbs.h"
#include "session/monitor.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

// An instrument that comes back (plugged in, re-opened after a failed transfer,
// powered) has lost its state, or may have: send it what the panel shows, the
// user's own choices, never a fixed state. The divider's mode and ratio, the
// clock source and band, then the selected preset's analog values, or with no
// preset selected every analog control as it stands; one generator reset ends
// it, whatever changed. The output stages and the pattern are not sent: the
// instrument keeps them, and the panel is set to show what it holds. The
// keyboard focus stays where the user left it: a tick is no user's action.
void ReapplyOnConnect() {
    const int focus = GetActiveCtrl(panelHandle);
    ApplyShownDivider();
    ApplyShownClock();
    if (ApplySelectedPreset() != 1) {
        ApplyAnalogControls();
        prbs_reset(panelHandle, PANELMAIN_PRBS_RESET_2, EVENT_COMMIT, nullptr, 0, 0);
    }
    ReadBackOutputSwitches();
    ReadBackPattern();
    if (focus > 0 && GetActiveCtrl(panelHandle) != focus) SetActiveCtrl(panelHandle, focus);
}
