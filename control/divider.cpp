// The sync-output divider: the instrument divides by twice the value on its
// divider port, eight pins of expander 1.
#include "control/divider.h"

#include "chips/ds4520.h"
#include "control/connection.h"
#include "control/focus.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

namespace {

constexpr unsigned kDividerExpander = 1;
constexpr int kDividerPortMask = 0xFF; // pins 0-7; pin 8 carries the pattern line
constexpr int kEyeDiagramRatio = 252;
constexpr int kPatternRatio = 254;

// The three check boxes are one radio group: exactly one is left on.
void selectMode(int chosen) {
    for (int box : {kDivideForPattern, kDivideForEyeDiagram, kDivideByRing})
        if (box != chosen) SetShown(box, 0);
    SetShown(chosen, 1);
}

int ringRatio() {
    return shown.ringRatio;
}

} // namespace

void ApplyShownDivider() {
    const int mode = shown.divider == DividerMode::EyeDiagram ? kDivideForEyeDiagram
                     : shown.divider == DividerMode::Pattern  ? kDivideForPattern
                                                              : kDivideByRing;
    const int ratio = mode == kDivideForEyeDiagram ? kEyeDiagramRatio
                      : mode == kDivideForPattern  ? kPatternRatio
                                                   : ringRatio();
    selectMode(mode);
    if (connected == 1) set2644(ratio / 2);
}

void set2644(int value) {
    Landed(DS4520_IOX_wr_multibit(kDividerExpander, kDividerPortMask, value & 0xFF),
           ChipKind::Expander, kDividerExpander);
}

int divider(int, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    TakeFromPanel(control);

    int ratio = 0;
    switch (control) {
    case PANELMAIN_DIV_RING:
        ratio = ringRatio();
        selectMode(kDivideByRing);
        break;
    case kDivideForPattern:
        ratio = kPatternRatio;
        selectMode(kDivideForPattern);
        break;
    case kDivideForEyeDiagram:
        ratio = kEyeDiagramRatio;
        selectMode(kDivideForEyeDiagram);
        break;
    case kDivideByRing:
        selectMode(kDivideByRing);
        ratio = ringRatio();
        break;
    default:
        break;
    }

    // The top ratio 512 leaves 0 on the port, which the divider takes as 256.
    if (connected == 1) set2644(ratio / 2);
    SetActiveCtrl(panelHandle, kFocusAfterCommit);
    return 0;
}
