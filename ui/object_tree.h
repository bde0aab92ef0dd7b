// How the user-interface library shows in Qt's object tree, for code that must
// find the real widgets there (the tests drive them the way a user does). The
// program itself never needs it.
//
// - A panel's window: object name = the panel's constant ("PANELMAIN"); property
//   kPanelHandleProperty = its handle, cleared when the panel is discarded (the
//   window itself may outlive the call that discards it by a moment).
// - A control: the widget the user operates (the button, check box, combo box,
//   list, line edit, label or frame; for a numeric slide the box holding its
//   label, slider and display), or the QTimer of a timer control. Object name =
//   the control's constant without the panel prefix ("D1"); properties
//   kControlIdProperty = its id, and what the resource said of it: its kind
//   ("slide"), its label, the name of its callback ("" for none) and whether
//   that name was found in the callback table.
// - RunUserInterface's event loop: a QEventLoop child of the application named
//   kRunLoopName, one per nesting level.
#pragma once

inline constexpr char kPanelHandleProperty[] = "panelHandle";
inline constexpr char kControlIdProperty[] = "controlId";
inline constexpr char kControlKindProperty[] = "controlKind";
inline constexpr char kControlLabelProperty[] = "controlLabel";
inline constexpr char kCallbackNameProperty[] = "callbackName";
inline constexpr char kCallbackBoundProperty[] = "callbackBound";
inline constexpr char kRunLoopName[] = "RunUserInterface";
