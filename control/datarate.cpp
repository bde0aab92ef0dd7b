// The data-rate list: select, add, delete and apply the presets of the preset
// table. Entry k of the table belongs to item k of LISTBOX.
#include "control/datarate.h"

#include "control/analog.h"
#include "control/connection.h"
#include "control/controls.h"
#include "control/focus.h"
#include "control/prbs.h"
#include "control/presets.h"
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
    char label[kPresetNameMax + 1] = {};
    GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, index, label);
    SetCtrlVal(panelHandle, PANELMAIN_SELDRATE, label);
}

void selectAndApply() {
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
}

// A name of nothing but blanks could not be told apart in the list.
bool IsBlank(std::string_view name) {
    return name.find_first_not_of(" \t") == std::string_view::npos;
}

void addPreset() {
    // Refused with a word, never silently; what was typed stays, and so does
    // the focus (the full list: the user must delete first).
    if (lastPreset >= kMaxPresets - 1) {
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

    ++lastPreset;
    InsertListItem(panelHandle, PANELMAIN_LISTBOX, lastPreset, name, 0);
    for (const InstrumentControl &c : InstrumentControls())
        if (c.perPreset) GetCtrlVal(panelHandle, c.id, &presetTable[c.column][lastPreset]);

    // The list's selection has not moved yet: this re-applies the entry selected
    // before the add (the new one when the list was empty).
    selectAndApply();

    currentPreset = lastPreset;
    SetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, currentPreset);
    showSelectedName(currentPreset);
    // The name has been taken; an empty box invites the next one.
    SetCtrlVal(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY, "");
    SetActiveCtrl(panelHandle, kFocusAfterCommit);
}

void deletePreset() {
    if (lastPreset >= 0 && currentPreset >= 0 && currentPreset <= lastPreset) {
        DeleteListItem(panelHandle, PANELMAIN_LISTBOX, currentPreset, 1);
        // The vacated last slot keeps its old values; nothing reads it until an
        // add overwrites it.
        for (auto &column : presetTable)
            std::copy(column.begin() + currentPreset + 1, column.begin() + lastPreset + 1,
                      column.begin() + currentPreset);
        --lastPreset;
        --currentPreset;
        if (currentPreset >= 0) SetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, currentPreset);
        selectAndApply();
    }
    SetActiveCtrl(panelHandle, kFocusAfterCommit);
}

} // namespace

int edit_freq(int, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    if (control != PANELMAIN_LISTBOX) return 0;
    // A choice made in the list itself (an arrow key, a click, Return) leaves
    // the keyboard there, so the next arrow key goes on choosing. The list has
    // the focus only then: the add, the delete, a reconnect and a command of
    // the port call this from elsewhere and move the focus as they always did.
    const bool fromTheList = GetActiveCtrl(panelHandle) == PANELMAIN_LISTBOX;
    ApplySelectedPreset();
    if (fromTheList) SetActiveCtrl(panelHandle, PANELMAIN_LISTBOX);
    return 0;
}

int ApplySelectedPreset() {
    int count = 0;
    GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &count);
    int index = -1;
    if (count > 0) GetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, &index);
    // A list left with no item selected: the controls edit no preset until
    // one is picked, and the panel names none.
    if (count > 0 && index < 0) {
        currentPreset = kNoPreset;
        SetCtrlVal(panelHandle, PANELMAIN_SELDRATE, "");
        return 0;
    }
    // An index the table cannot hold is treated like an empty list rather than
    // let loose on the table.
    if (count <= 0 || index < 0 || index > lastPreset || index >= kMaxPresets) {
        currentPreset = 0;
        return 0;
    }
    currentPreset = index;
    showSelectedName(index);
    set_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_COMMIT, nullptr, 0, 0);
    return 1;
}

int set_freq(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    const WaitCursor busy(connected == 1); // eight DAC and two pot writes on the bus

    // Each control coerces its value into its range, and the callbacks below read
    // it back, so an out-of-range value from a file never reaches a chip.
    for (const InstrumentControl &c : InstrumentControls())
        if (c.perPreset)
            SetCtrlVal(panelHandle, c.id,
                       static_cast<double>(presetTable[c.column][currentPreset]));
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
