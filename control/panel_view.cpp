// The main panel drawn from the settings model, and its controls taken back
// into it.
#include "control/panel_view.h"

#include "control/controls.h"
#include "control/divider.h"
#include "control/settings_model.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The order also decides the mode when more than one box is on: TakeFromPanel takes the first box
// in this list that is checked.
constexpr std::array<std::pair<int, DividerMode>, 3> kDividerBoxes{{
    {kDivideByRing, DividerMode::Ring},
    {kDivideForEyeDiagram, DividerMode::EyeDiagram},
    {kDivideForPattern, DividerMode::Pattern},
}};

// Callers test the result against 1 to tell a checked box or radio button from any other value.
int IntOf(int control) {
    int value = 0;
    GetCtrlVal(panelHandle, control, &value);
    return value;
}

// At most N - 1 characters are copied after the array is zeroed, so into stays terminated. For
// example, with N = 8 a 20-character text keeps its first 7 characters.
template <std::size_t N> void TakeText(int control, std::array<char, N> &into) {
    char text[128] = {};
    GetCtrlVal(panelHandle, control, text);
    into.fill('\0');
    std::copy_n(text, std::min(std::strlen(text), N - 1), into.data());
}

} // namespace

void TakeFromPanel(int control) {
    if (const InstrumentControl *c = FindInstrumentControl(control)) {
        if (c->kind == ControlKind::OutputSwitch) {
            // Only a value of exactly 1 counts as on; every other value stores 0.
            shown.Value(*c) = IntOf(control) == 1 ? 1.0f : 0.0f;
        } else {
            float value = 0.0f;
            GetCtrlVal(panelHandle, control, &value);
            shown.Value(*c) = value;
        }
        return;
    }
    // Controls outside the table each map to one field of the model; any other control leaves the
    // model as it is.
    switch (control) {
    case PANELMAIN_EXT_CLK:
    case PANELMAIN_INT_VCO:
        // Either radio button rereads both. External wins when both are set, and neither being set
        // gives None.
        shown.source = IntOf(PANELMAIN_EXT_CLK) == 1   ? ClockSource::External
                       : IntOf(PANELMAIN_INT_VCO) == 1 ? ClockSource::Vco
                                                       : ClockSource::None;
        break;
    case PANELMAIN_VCO_SEL:
        shown.band = IntOf(control);
        break;
    case PANELMAIN_REF_CLK_NOTIF:
        TakeText(control, shown.reference);
        break;
    case PANELMAIN_SERIAL_N:
        TakeText(control, shown.serial);
        break;
    case PANELMAIN_DIV_RING:
        shown.ringRatio = IntOf(control);
        break;
    case kDivideByRing:
    case kDivideForEyeDiagram:
    case kDivideForPattern:
        // A change on any of the three boxes rereads all three, so the model holds the group's
        // state, not just the box that was clicked.
        shown.divider = DividerMode::None;
        for (const auto &[box, mode] : kDividerBoxes)
            if (IntOf(box) == 1) {
                shown.divider = mode;
                break;
            }
        break;
    case PANELMAIN_PRBS_SEL:
        shown.pattern = IntOf(control);
        break;
    default:
        break;
    }
}

// The table's rows come first, then one control for each remaining setting. EXT_CLK stands for
// both clock buttons and kDivideByRing for all three divider boxes, because their cases reread the
// whole group.
void TakeShownSettings() {
    for (const InstrumentControl &c : InstrumentControls())
        TakeFromPanel(c.id);
    for (int control :
         std::array<int, 7>{PANELMAIN_EXT_CLK, PANELMAIN_VCO_SEL, PANELMAIN_REF_CLK_NOTIF,
                            PANELMAIN_SERIAL_N, PANELMAIN_DIV_RING, kDivideByRing,
                            PANELMAIN_PRBS_SEL})
        TakeFromPanel(control);
}

void TakeListSelection() {
    const int count = presets.Count();
    int index = -1;
    // GetCtrlIndex is called only when the store has entries, so an empty list leaves index at -1.
    if (count > 0) GetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, &index);
    // An index the store cannot hold is treated like an empty list rather than
    // let loose on the store.
    if (count > 0 && index < 0)
        presets.current = kNoPreset;
    else if (count <= 0 || index < 0 || index > presets.last || index >= kMaxPresets)
        presets.current = 0;
    else
        presets.current = index;
}

// The model reads the value back from the control after SetCtrlVal, so it holds the coerced value.
// For example, 4.0 on a control whose maximum is 3.3 is stored as whatever the control kept.
int SetShown(int control, int value) {
    const int result = SetCtrlVal(panelHandle, control, value);
    TakeFromPanel(control);
    return result;
}

int SetShown(int control, double value) {
    const int result = SetCtrlVal(panelHandle, control, value);
    TakeFromPanel(control);
    return result;
}

int SetShown(int control, const char *text) {
    const int result = SetCtrlVal(panelHandle, control, text);
    TakeFromPanel(control);
    return result;
}

void ShowListSelection() {
    // An empty store leaves the list untouched. kNoPreset is sent as index -1 so that no item is
    // selected.
    if (presets.Count() > 0)
        SetCtrlIndex(panelHandle, PANELMAIN_LISTBOX,
                     presets.current == kNoPreset ? -1 : presets.current);
}

void ShowPresetList() {
    int items = 0;
    // Old items are deleted only when their count could be read and is positive. The list is then
    // refilled in store order, so that item k is entry k.
    if (GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &items) >= 0 && items > 0)
        DeleteListItem(panelHandle, PANELMAIN_LISTBOX, 0, items);
    for (int k = 0; k < presets.Count(); ++k)
        InsertListItem(panelHandle, PANELMAIN_LISTBOX, k, presets.names[k].data(), 0);
    ShowListSelection();
}

void ShowSettingsModel() {
    ShowPresetList();
    for (const InstrumentControl &c : InstrumentControls()) {
        // Switches are drawn as 0 or 1 from On, and every other row is drawn as a double of its
        // stored float.
        if (c.kind == ControlKind::OutputSwitch)
            SetCtrlVal(panelHandle, c.id, shown.On(c) ? 1 : 0);
        else
            SetCtrlVal(panelHandle, c.id, static_cast<double>(shown.Value(c)));
    }
    // Both clock buttons are set from one source, so None leaves both off.
    SetCtrlVal(panelHandle, PANELMAIN_EXT_CLK, shown.source == ClockSource::External ? 1 : 0);
    SetCtrlVal(panelHandle, PANELMAIN_INT_VCO, shown.source == ClockSource::Vco ? 1 : 0);
    SetCtrlVal(panelHandle, PANELMAIN_VCO_SEL, shown.band);
    SetCtrlVal(panelHandle, PANELMAIN_REF_CLK_NOTIF, shown.reference.data());
    SetCtrlVal(panelHandle, PANELMAIN_SERIAL_N, shown.serial.data());
    SetCtrlVal(panelHandle, PANELMAIN_DIV_RING, shown.ringRatio);
    // Only the box whose mode matches is checked; DividerMode::None leaves all three off.
    for (const auto &[box, mode] : kDividerBoxes)
        SetCtrlVal(panelHandle, box, shown.divider == mode ? 1 : 0);
    SetCtrlVal(panelHandle, PANELMAIN_PRBS_SEL, shown.pattern);
}
