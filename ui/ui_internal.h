// What the parts of the user-interface library share: the loaded panels and
// their controls, the run time's state, and the calls between the parts. Not
// for the rest of the program, which includes ui/userint.h only.
#pragma once

#include "ui/resource.h"
#include "ui/userint.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QApplication;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QListWidget;
class QSlider;
class QTimer;

namespace ui {

class SlideDisplay; // ui/slide_value.h

struct Control {
    int id = 0;
    Kind kind = Kind::TextMsg;
    CtrlCallbackPtr callback = nullptr;

    QWidget *box = nullptr;   // what sits on the window (null for the timer)
    QWidget *input = nullptr; // what the user operates
    QSlider *slider = nullptr;
    SlideDisplay *display = nullptr;
    QComboBox *ring = nullptr;
    QListWidget *list = nullptr;
    QLineEdit *edit = nullptr;
    QLabel *text = nullptr;
    QCheckBox *check = nullptr;
    QTimer *timer = nullptr;

    // Numeric slide: the value is held here, exactly; the widgets only show it.
    float value = 0, min = 0, max = 0, increment = 0;
    int positions = 0;
    int wheelAccumulated = 0;

    bool dimmed = false, visible = true;
    int color = 0;
};

// The panel's top-level window. Closing it is the quit command: a commit on the
// panel's close control; the window stays until the program discards the panel.
class PanelWidget : public QWidget {
  public:
    explicit PanelWidget(int handle) : handle_(handle) {}

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    int handle_;
};

struct Panel {
    int handle = 0;
    QPointer<PanelWidget> window;
    std::map<int, Control> controls; // node-based: control addresses stay put
    int closeControl = 0;            // the control a window close commits (0: none)
};

struct Runtime {
    QApplication *app = nullptr; // never destroyed: Qt must outlive every static
    int argc = 0;
    std::vector<std::string> argStore;
    std::vector<char *> argv;
    std::map<int, std::unique_ptr<Panel>> panels;
    int nextHandle = 1;
    std::span<const CallbackBinding> callbacks;
    std::vector<QEventLoop *> loops;
    int callbackDepth = 0;
    int popupDepth = 0;
    bool timersSuspended = false;
};

// ---- run time (ui/runtime.cpp) ----------------------------------------------

Runtime &R();
Panel *FindPanel(int handle);
Control *FindControl(int handle, int id);
// Status of a (panel, control) lookup, for the public calls.
int Lookup(int panel, int control, Control **out);
// Runs the control's callback, if it has one. The callback may discard the
// panel: callers look the control up again afterwards.
int Raise(int panel, int control, int event, int data1 = 0, int data2 = 0);
// One interval of a timer control has elapsed: a tick, but only inside the
// running event loop, never in a message box's and not while suspended.
void TimerTick(int panel, int control);

// ---- panels (ui/panel.cpp) --------------------------------------------------

// The control's label beside or above its input, as the resource places it.
QWidget *Boxed(QWidget *window, const ControlDef &def, QWidget *input);
// Chains the controls' Tab stops in the order of the layout (ui/tab_order.cpp).
void SetTabOrderFromLayout(Panel &panel, const PanelDef &def);

// ---- one builder per kind of control (ui/ctrl_*.cpp) ------------------------
// Each makes the control's widgets on the panel's window, fills in c and
// connects the user's actions to the control's events. Placement is the
// panel's job.

void BuildCommand(Panel &panel, const ControlDef &def, Control &c);
void BuildCheckBox(Panel &panel, const ControlDef &def, Control &c);
void BuildSlide(Panel &panel, const ControlDef &def, Control &c);
void BuildRing(Panel &panel, const ControlDef &def, Control &c);
void BuildListBox(Panel &panel, const ControlDef &def, Control &c);
void BuildString(Panel &panel, const ControlDef &def, Control &c);
void BuildTextMsg(Panel &panel, const ControlDef &def, Control &c);
void BuildDecoration(Panel &panel, const ControlDef &def, Control &c);
void BuildTimer(Panel &panel, const ControlDef &def, Control &c);

// A list with items has a current item, shown selected, unless the program
// chose none (preferred -1): then none is current and none shown selected
// (ui/ctrl_list.cpp).
void KeepCurrent(QListWidget *list, int preferred);
// A read-only string shows its whole text, in a smaller size of its font where
// it would be cut off (ui/ctrl_text.cpp).
void FitText(Control &c);
// Shows the text colour c.color on a string or text message (ui/ctrl_text.cpp).
void ApplyColor(Control &c);

} // namespace ui
