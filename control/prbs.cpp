// The PRBS generator's pattern line (expander 1 pin 8) and reset line
// (expander 0 pin 7), and the debug check box.
#include "control/prbs.h"

#include "chips/ds4520.h"
#include "control/connection.h"
#include "control/focus.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

int debugFlag = 0;

namespace {

constexpr unsigned kPatternExpander = 1;
constexpr unsigned kPatternPin = 8;
constexpr unsigned kResetExpander = 0;
constexpr unsigned kResetPin = 7;

} // namespace

int prbs_sel(int, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    TakeFromPanel(control);
    if (connected != 1) return 0;
    const int pattern = shown.pattern;
    Landed(DS4520_IO_write(kPatternExpander, kPatternPin,
                           pattern == kPrbs15 ? DS4520_LOW : DS4520_HIGH),
           ChipKind::Expander, kPatternExpander);
    return 0;
}

int prbs_reset(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (connected == 1) {
        // The ordinary writes, not the fast ones: their settling pauses are what
        // make the low pulse last at least 40 ms.
        Landed(DS4520_IO_write(kResetExpander, kResetPin, DS4520_LOW), ChipKind::Expander,
               kResetExpander);
        Landed(DS4520_IO_write(kResetExpander, kResetPin, DS4520_HIGH), ChipKind::Expander,
               kResetExpander);
    }
    SetActiveCtrl(panelHandle, kFocusAfterCommit);
    return 0;
}

int CB_Debug(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    GetCtrlVal(panelHandle, PANELMAIN_CHECKBOX_DEBUG, &debugFlag);
    return 0;
}

// The pattern is not sent on connect: the generator keeps what it runs, so the
// ring takes that over (line low: PRBS15, high: PRBS7). An expander that did
// not answer leaves the ring as it was.
void ReadBackPattern() {
    if (connected != 1) return;
    const unsigned pin = 1u << kPatternPin;
    const int levels = DS4520_IO_read_levels(kPatternExpander, pin);
    if (!LevelsAnswered(levels, kPatternExpander)) return;
    const bool high = (static_cast<unsigned>(levels) & pin) != 0;
    SetShown(PANELMAIN_PRBS_SEL, high ? kPrbs7 : kPrbs15);
}
