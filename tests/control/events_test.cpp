// What every control callback shares: an event it does not act on changes
// nothing at all, and a commit while the instrument is not connected puts
// nothing on the bus. One table of the callbacks for both.
#include "control/analog.h"
#include "control/panel_view.h"
#include "control/presets.h"
#include "control/clock.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control/prbs.h"

#include "control_fixture.h"
#include "tests/support/ui_access.h"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct CallbackCase {
    const char *name;
    CtrlCallbackPtr callback;
    int control;
    std::initializer_list<int> ignored; // events the callback must not act on
};

// A wheel notch (eventData1) goes with every event, so that a callback that
// mistook an event for the wheel would show it.
const CallbackCase kCallbacks[] = {
    {"CB_DAC", CB_DAC, PANELMAIN_D1, {0, EVENT_TIMER_TICK, 3, 99}},
    {"CB_POT", CB_POT, PANELMAIN_AMP_2622, {0, EVENT_TIMER_TICK, 3, 99}},
    {"CB_IO",
     CB_IO,
     PANELMAIN_2622_ON_OFF,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"set_clock (ring)",
     set_clock,
     PANELMAIN_VCO_SEL,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"set_clock (reference)",
     set_clock,
     PANELMAIN_INT_VCO,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"set_clock (external)",
     set_clock,
     PANELMAIN_EXT_CLK,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"divider (ring)", divider, PANELMAIN_DIV_RING, {EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"divider (pattern)",
     divider,
     PANELMAIN_CHECKBOX_3,
     {EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"prbs_sel",
     prbs_sel,
     PANELMAIN_PRBS_SEL,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"prbs_reset",
     prbs_reset,
     PANELMAIN_PRBS_RESET_2,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"CB_Debug",
     CB_Debug,
     PANELMAIN_CHECKBOX_DEBUG,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"edit_freq", edit_freq, PANELMAIN_LISTBOX, {EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"set_freq", set_freq, PANELMAIN_LISTBOX, {EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"program_frequency (add)",
     program_frequency,
     PANELMAIN_PROGRAM,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
    {"program_frequency (delete)",
     program_frequency,
     PANELMAIN_DELBUT,
     {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK}},
};

// Everything a callback could change: each control's value and state, the
// focus, the preset table, the debug flag.
std::vector<std::string> PanelState() {
    std::vector<std::string> state;
    for (const int id : CtrlIds(panelHandle)) {
        CtrlDescription d;
        DescribeCtrl(panelHandle, id, &d);
        std::string value;
        if (d.kind == "slide") {
            float v = 0;
            GetCtrlVal(panelHandle, id, &v);
            value = std::to_string(v);
        } else if (d.kind == "checkbox" || d.kind == "ring") {
            int v = 0;
            GetCtrlVal(panelHandle, id, &v);
            value = std::to_string(v);
        } else if (d.kind == "listbox") {
            int index = 0, count = 0;
            GetCtrlIndex(panelHandle, id, &index);
            GetNumListItems(panelHandle, id, &count);
            value = std::to_string(index) + "/" + std::to_string(count);
        } else if (d.kind == "string" || d.kind == "textmsg") {
            char text[256] = {};
            GetCtrlVal(panelHandle, id, text);
            value = text;
        }
        int visible = 0, dimmed = 0;
        GetCtrlAttribute(panelHandle, id, ATTR_VISIBLE, &visible);
        GetCtrlAttribute(panelHandle, id, ATTR_DIMMED, &dimmed);
        state.push_back(d.constant + "=" + value + " v" + std::to_string(visible) + " d" +
                        std::to_string(dimmed));
    }
    state.push_back("focus " + std::to_string(GetActiveCtrl(panelHandle)));
    for (const auto &column : presets.values)
        for (const float v : column)
            state.push_back(std::to_string(v));
    state.push_back("debug " + std::to_string(debugFlag));
    return state;
}

using CallbackEvents = ControlTest;

TEST_F(CallbackEvents, OtherEventsDoNothing) {
    for (const CallbackCase &c : kCallbacks) {
        SCOPED_TRACE(c.name);
        // Values a callback acting on them would send or store.
        SetShown(PANELMAIN_D1, 2.0);
        SetShown(PANELMAIN_AMP_2622, 1.0);
        SetShown(PANELMAIN_CHECKBOX_DEBUG, 1);
        SetActiveCtrl(panelHandle, PANELMAIN_D1);
        clearTraces();
        const std::vector<std::string> before = PanelState();
        for (const int event : c.ignored)
            c.callback(panelHandle, c.control, event, nullptr, MOUSE_WHEEL_SCROLL_UP, 0);
        EXPECT_EQ(PanelState(), before);
        EXPECT_EQ(bus(), "");
    }
}

// CB_IO is not here: the output switches go by the instrument's presence on
// the bus, not by the connected flag (analog_test).
TEST_F(CallbackEvents, NotConnectedCommitsWriteNothing) {
    connected = 0;
    // A named add: a nameless one is refused with a message box.
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "offline");
    for (const CallbackCase &c : kCallbacks) {
        if (c.callback == CB_IO) continue;
        SCOPED_TRACE(c.name);
        clearTraces();
        c.callback(panelHandle, c.control, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(bus(), "");
        EXPECT_TRUE(sim::world().calls().empty()) << sim::world().calls().size() << " driver calls";
    }
}

} // namespace
