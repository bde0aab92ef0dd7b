#include "control/held_controls.h"

#include "control/controls.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <map>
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

} // namespace

void ShowReasonOnTooltip(int control, const char *reason) {
    // The own tooltips, of the panel they were read from (a panel loaded anew
    // has its own).
    static int ownPanel = 0;
    static std::map<int, std::string> own;
    if (ownPanel != panelHandle) {
        ownPanel = panelHandle;
        own.clear();
    }
    auto it = own.find(control);
    if (it == own.end()) {
        char text[512] = "";
        if (GetCtrlToolTip(panelHandle, control, text) < 0) text[0] = '\0';
        it = own.emplace(control, text).first;
    }
    std::string tip = it->second;
    if (reason != nullptr && reason[0] != '\0')
        tip = std::string(reason) + (tip.empty() ? "" : "\n\n" + tip);
    SetCtrlToolTip(panelHandle, control, tip.c_str());
}

void DimHeldControls(const char *why) {
    const bool dim = why != nullptr && why[0] != '\0';
    for (const int id : heldControls()) {
        SetCtrlAttribute(panelHandle, id, ATTR_DIMMED, dim ? 1 : 0);
        ShowReasonOnTooltip(id, why);
    }
}
