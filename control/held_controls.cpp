#include "control/held_controls.h"

#include "control/controls.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <string>

namespace {

constexpr int kHeldCount = CountInstrumentControls(ControlKind::OutputSwitch) + 1;

// The output switches (from the table of instrument controls) and the pattern ring.
std::array<int, kHeldCount> heldControls() {
    std::array<int, kHeldCount> ids{};
    int n = 0;
    for (const InstrumentControl &c : InstrumentControls())
        if (c.kind == ControlKind::OutputSwitch) ids[n++] = c.id;
    ids[kHeldCount - 1] = PANELMAIN_PRBS_SEL;
    return ids;
}

// Each control's own tooltip, as the panel resource gives it, and the panel it
// was read from (a panel loaded anew has its own).
int tooltipPanel = 0;
std::array<std::string, kHeldCount> ownTooltips;

void readOwnTooltips(const std::array<int, kHeldCount> &ids) {
    if (tooltipPanel == panelHandle) return;
    tooltipPanel = panelHandle;
    for (int i = 0; i < kHeldCount; ++i) {
        char text[512] = "";
        if (GetCtrlToolTip(panelHandle, ids[i], text) < 0) text[0] = '\0';
        ownTooltips[i] = text;
    }
}

} // namespace

void DimHeldControls(const char *why) {
    const std::array<int, kHeldCount> ids = heldControls();
    readOwnTooltips(ids);
    const bool dim = why != nullptr && why[0] != '\0';
    for (int i = 0; i < kHeldCount; ++i) {
        SetCtrlAttribute(panelHandle, ids[i], ATTR_DIMMED, dim ? 1 : 0);
        std::string tip = ownTooltips[i];
        if (dim) tip = std::string(why) + (tip.empty() ? "" : "\n\n" + tip);
        SetCtrlToolTip(panelHandle, ids[i], tip.c_str());
    }
}
