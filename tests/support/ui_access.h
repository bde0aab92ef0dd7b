// The real widgets of a loaded panel, for tests that drive them the way a user
// does (clicks, keys, wheel, drag). Found through Qt's object tree, as the
// user-interface library names them there (ui/object_tree.h).
#pragma once

#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QSlider;
class QTimer;
class QWidget;

// What the resource said about a control, as loaded.
struct CtrlDescription {
    std::string constant;     // "D1", "2633_ON_OFF" (without the panel prefix)
    std::string kind;         // "command", "checkbox", "slide", "ring", "listbox",
                              // "string", "textmsg", "decoration", "timer"
    std::string label;        // label, or the text of a text message
    std::string callbackName; // empty when the resource names none
    bool bound = false;       // the callback name was found in the table
};

// The panel's top-level window; null for an unknown or discarded handle.
QWidget *PanelWindow(int panel);
// The widget the user operates: the button, check box, combo box, list, line
// edit, label or frame; for a numeric slide the box holding slider and display.
// Null for an unknown control and for the timer.
QWidget *CtrlWidget(int panel, int control);
QSlider *CtrlSlider(int panel, int control);         // numeric slides only
QDoubleSpinBox *CtrlDisplay(int panel, int control); // numeric slides only
QComboBox *CtrlRing(int panel, int control);         // rings only
QListWidget *CtrlList(int panel, int control);       // list boxes only
QTimer *CtrlTimer(int panel, int control);           // timer controls only
// The ids of the panel's controls, ascending.
std::vector<int> CtrlIds(int panel);
// False for an unknown control.
bool DescribeCtrl(int panel, int control, CtrlDescription *out);
// One interval of a timer control elapses now (subject to the same rules as a
// real tick: only inside RunUserInterface, not while suspended).
void FireTimer(int panel, int control);
// Nesting depth of RunUserInterface (0 outside the event loop).
int EventLoopDepth();
