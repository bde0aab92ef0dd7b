// The data-rate list: select, add, delete and apply the presets of the preset
// store. Item k of LISTBOX shows entry k of the store.
#include "control/datarate.h"

#include "control/analog.h"
#include "control/connection.h"
#include "control/controls.h"
#include "control/focus.h"
#include "control/panel_view.h"
#include "control/prbs.h"
#include "control/presets.h"
#include "control/settings_model.h"
#include "ui/main_panel.h"
#include "ui/userint.h"
#include "ui/wait_cursor.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// Room for what the user may type; the name is cut afterwards, once line
// breaks are gone.
constexpr std::size_t kTypedTextSize = 512;

void showSelectedName(int index) {
    SetCtrlVal(panelHandle, PANELMAIN_SELDRATE, presets.names[static_cast<std::size_t>(index)].data());
}

void selectAndApply() {
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
}

// A name of nothing but blanks could not be told apart in the list.
bool IsBlank(std::string_view name) {
    return name.find_first_not_of(" \t") == std::string_view::npos;
}

// A new entry holding what the controls show, applied and selected; the name
// is one PresetNameFromText made, not blank, and the store has room.
void addNamed(const char *name) {
    const int k = presets.Append(name, shown.Capture(presets.Values(presets.last + 1)));
    InsertListItem(panelHandle, PANELMAIN_LISTBOX, k, presets.names[static_cast<std::size_t>(k)].data(), 0);

    // The list's selection has not moved yet: this re-applies the entry selected
    // before the add (the new one when the list was empty).
    selectAndApply();

    presets.current = presets.last;
    ShowListSelection();
    showSelectedName(presets.current);
}

void addPreset() {
    // Refused with a word, never silently; what was typed stays, and so does
    // the focus (the full list: the user must delete first).
    if (presets.Full()) {
        const std::string text = "The list holds " + std::to_string(kMaxPresets) +
                                 " data rates, as many as it can keep. Delete one with \"Delete "
                                 "Data Rate\" before adding another.";
        MessagePopup("Add Data Rate", text.c_str());
        return;
    }

    char typed[kTypedTextSize] = {};
    GetCtrlVal(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY, typed);
    char name[kPresetNameMax + 1];
    PresetNameFromText(typed, name);
    if (IsBlank(name)) {
        MessagePopup("Add Data Rate", "A data rate needs a name: type one in the box under the "
                                      "list, then press \"Add Data Rate\" (or Return).");
        SetActiveCtrl(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY);
        return;
    }

    addNamed(name);
    // The name has been taken; an empty box invites the next one.
    SetCtrlVal(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY, "");
    SetActiveCtrl(panelHandle, kFocusAfterCommit);
}

void deletePreset() {
    if (presets.last >= 0 && presets.current >= 0 && presets.current <= presets.last) {
        DeleteListItem(panelHandle, PANELMAIN_LISTBOX, presets.current, 1);
        presets.Remove(presets.current);
        // The entry before the deleted one is selected; with none before it,
        // the list's own choice stands (the entry that moved into its place).
        --presets.current;
        if (presets.current >= 0) ShowListSelection();
        selectAndApply();
    }
    SetActiveCtrl(panelHandle, kFocusAfterCommit);
}

} // namespace

bool AddPreset(std::string_view typed) {
    char name[kPresetNameMax + 1];
    PresetNameFromText(typed, name);
    if (presets.Full() || IsBlank(name)) return false;
    addNamed(name);
    return true;
}

int edit_freq(int, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    if (control != PANELMAIN_LISTBOX) return 0;
    // A choice made in the list itself (an arrow key, a click, Return) leaves
    // the keyboard there, so the next arrow key goes on choosing. The list has
    // the focus only then: the add, the delete, a reconnect and a command of
    // the port call this from elsewhere and move the focus as they always did.
    const bool fromTheList = GetActiveCtrl(panelHandle) == PANELMAIN_LISTBOX;
    TakeListSelection();
    ApplySelectedPreset();
    if (fromTheList) SetActiveCtrl(panelHandle, PANELMAIN_LISTBOX);
    return 0;
}

int ApplySelectedPreset() {
    // A list left with no item selected: the controls edit no preset until
    // one is picked, and the panel names none.
    if (presets.Count() > 0 && presets.current == kNoPreset) {
        SetCtrlVal(panelHandle, PANELMAIN_SELDRATE, "");
        return 0;
    }
    // A selection the store cannot hold is treated like an empty list rather
    // than let loose on the store.
    if (presets.Count() <= 0 || presets.current < 0 || presets.current > presets.last ||
        presets.current >= kMaxPresets) {
        presets.current = 0;
        return 0;
    }
    showSelectedName(presets.current);
    set_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_COMMIT, nullptr, 0, 0);
    return 1;
}

int set_freq(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    const int k = presets.current;
    if (k < 0 || k >= kMaxPresets) return 0; // no preset selected: nothing to apply
    const WaitCursor busy(connected == 1); // eight DAC and two pot writes on the bus

    // Each control coerces its value into its range, and the model takes it
    // back from there, so an out-of-range value from a file never reaches a chip.
    for (const InstrumentControl &c : InstrumentControls())
        if (c.perPreset) SetShown(c.id, static_cast<double>(presets.values[c.column][k]));
    // Then every chip follows its control, the DACs first; a panel-wide value is
    // sent again as it stands.
    ApplyAnalogControls();
    prbs_reset(panelHandle, PANELMAIN_PRBS_RESET_2, EVENT_COMMIT, nullptr, 0, 0);
    return 0;
}

int program_frequency(int, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    switch (control) {
    case PANELMAIN_PROGRAM:
    case PANELMAIN_ADD_EDIT_FREQUENCY: // Return in the name box adds, as the button does
        addPreset();
        break;
    case PANELMAIN_DELBUT:
        deletePreset();
        break;
    default:
        SetActiveCtrl(panelHandle, kFocusAfterCommit);
        break;
    }
    return 0;
}
