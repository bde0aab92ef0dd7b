// The user-interface library: panels loaded from a resource file, controls
// addressed by (panel handle, control id), callbacks raised only by the user's
// own actions, and the event loop. Implemented on Qt 6 Widgets (ui/, one file per job).
//
// Every call runs on the one user-interface thread. Integer results follow the
// usual convention of this library: 0 or a positive value on success, a negative
// error code on failure.
#pragma once

#include "platform/platform.h" // Delay and StrICmp, for the callers of this library

#include <cstddef>
#include <span>

// Event codes passed to control callbacks.
enum {
    EVENT_COMMIT = 1,
    EVENT_VAL_CHANGED = 2,
    EVENT_TIMER_TICK = 15,
    EVENT_MOUSE_WHEEL_SCROLL = 36,
};

// eventData1 of EVENT_MOUSE_WHEEL_SCROLL: one notch up or down.
enum { MOUSE_WHEEL_SCROLL_UP = 2, MOUSE_WHEEL_SCROLL_DOWN = 3 };

// Attributes that SetCtrlAttribute understands.
enum {
    ATTR_DIMMED = 500,       // int: 1 dims the control, 0 restores it
    ATTR_VISIBLE = 530,      // int: 1 shows, 0 hides
    ATTR_STATUS_COLOR = 680, // int 0xRRGGBB: the colour of a status display
    ATTR_CTRL_STYLE = 690,   // int, read only: the kind of control, a CTRL_* value
};

// The kinds of control (ATTR_CTRL_STYLE).
enum {
    CTRL_COMMAND = 1,
    CTRL_CHECKBOX,
    CTRL_SLIDE,
    CTRL_RING,
    CTRL_LISTBOX,
    CTRL_STRING,
    CTRL_TEXTMSG,
    CTRL_DECORATION,
    CTRL_TIMER,
};

// Error results.
enum {
    UIE_NO_RUNTIME = -1,    // the run time is not initialised
    UIE_BAD_PANEL = -2,     // no such panel handle
    UIE_BAD_CONTROL = -3,   // no such control on the panel
    UIE_BAD_RESOURCE = -4,  // the resource file is missing, unreadable or invalid
    UIE_BAD_ATTRIBUTE = -5, // attribute not supported for this control
    UIE_BAD_INDEX = -6,     // list index out of range
    UIE_WRONG_TYPE = -7,    // the value's type does not match the control's
    UIE_NULL_ARGUMENT = -8, // a pointer argument is null
};

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void *callbackData,
                                int eventData1, int eventData2);

// The program's callbacks by name; the resource names a control's callback and
// LoadPanel binds it through this table. A name the table lacks leaves the
// control without a callback (reported on stderr). The table is not copied: it
// must outlive every panel loaded with it (a constexpr table does).
struct CallbackBinding {
    const char *name;
    CtrlCallbackPtr function;
};
void SetCallbackTable(std::span<const CallbackBinding> table);

// Initialises the run time. Returns 1 when usable, 0 when no display can be
// opened (never aborts). argv may carry toolkit options.
int InitUserInterface(int argc, char *argv[]);

int LoadPanel(int parentPanel, const char *resourceFile, int panelResourceId);
int DisplayPanel(int panel);
int DiscardPanel(int panel);
int RunUserInterface();
int QuitUserInterface(int returnCode);
int SuspendTimerCallbacks();
int ResumeTimerCallbacks();
int MessagePopup(const char *title, const char *message);
// A modal message box with two buttons: 1 or 2 for the one pressed, 0 when
// ClosePopups closed it. Escape and the window's close press the first, or,
// when dismiss is given, a third button of that text, which gives 0.
int ChoicePopup(const char *title, const char *message, const char *first, const char *second,
                const char *dismiss = nullptr);
// With a prefix (the program's name), every message box from now on is one
// line on stderr ("prefix: title: message") and takes its default answer at
// once (ChoicePopup: the first button); null: boxes again.
void SetPopupsToStderr(const char *prefix);
// Without a display the toolkit's warnings (no runtime folder, window size
// hints the offscreen platform ignores) are noise on a service's log: from now
// on only its critical messages reach stderr.
void QuietToolkitWarnings();
// Closes every message box now open, as if nobody had answered: for a quit
// that cannot wait for the user (a signal, the session ending).
int ClosePopups();

// Values. Check boxes and rings are int, numeric slides single-precision float,
// strings text; a list box's value is the index of its current item (-1 when
// empty). Text reads copy at most size - 1 bytes, never split a UTF-8 character
// and always terminate the text. Setting a value never raises an event; numbers are coerced into
// the control's range (a value that is not a number goes to the minimum).
int GetCtrlVal(int panel, int control, int *value);
int GetCtrlVal(int panel, int control, float *value);
int GetCtrlValText(int panel, int control, char *buffer, std::size_t size);
template <std::size_t N> int GetCtrlVal(int panel, int control, char (&buffer)[N]) {
    return GetCtrlValText(panel, control, buffer, N);
}
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char *text);

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int GetCtrlAttribute(int panel, int control, int attribute, int *value);
// The control's tooltip (UTF-8); an empty text removes it.
int SetCtrlToolTip(int panel, int control, const char *text);
int GetCtrlToolTipText(int panel, int control, char *buffer, std::size_t size);
template <std::size_t N> int GetCtrlToolTip(int panel, int control, char (&buffer)[N]) {
    return GetCtrlToolTipText(panel, control, buffer, N);
}
int SetActiveCtrl(int panel, int control);
int GetActiveCtrl(int panel);
// Runs the control's own callback (the one the resource bound) with the given
// event, as if the control had raised it; nothing happens for a control without
// one. returnValue (may be null) receives the callback's result.
int CallCtrlCallback(int panel, int control, int event, int eventData1, int eventData2,
                     int *returnValue);

// List box. Inserting into an empty list makes the new item current; appending
// keeps the current item; deleting the current item makes the item that moves
// into its place current (or the new last item). None of it raises an event.
// A position of -1 means "at the end". A label is kept as the bytes given and
// read back as those bytes; it is shown as UTF-8 where it is valid UTF-8, else
// as Windows-1252 (as are the texts SetCtrlVal sets).
int InsertListItem(int panel, int control, int position, const char *label, int value);
int DeleteListItem(int panel, int control, int position, int count);
int GetNumListItems(int panel, int control, int *count);
int GetCtrlIndex(int panel, int control, int *index); // -1 for an empty list or none current
int SetCtrlIndex(int panel, int control, int index);     // a list takes -1: no item current
int GetLabelFromIndexText(int panel, int control, int index, char *buffer, std::size_t size);
template <std::size_t N>
int GetLabelFromIndex(int panel, int control, int index, char (&buffer)[N]) {
    return GetLabelFromIndexText(panel, control, index, buffer, N);
}
