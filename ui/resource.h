// The panel resource reader: a panel of a resource file (JSON, main.uir) as a
// plain description, checked whole before anything is built from it. Internal
// to the user-interface library.
#pragma once

#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

enum class Kind { Command, CheckBox, Slide, Ring, ListBox, String, TextMsg, Decoration, Timer };

// The kind's name in the resource: "command", "checkbox", "slide", …
std::string_view KindName(Kind kind);

// The font a text control asks for; each part left out keeps the toolkit's.
struct FontDef {
    bool given = false; // the resource names a font with at least one entry
    std::optional<QString> family;
    std::optional<double> size;
    std::optional<bool> bold;
};

// One control as the resource describes it. Every kind but the timer is placed
// on the window; the kind-specific parts are read only for their kind.
struct ControlDef {
    int id = 0;
    Kind kind = Kind::TextMsg;
    std::string constant;     // without the panel prefix: "D1", "2633_ON_OFF"
    std::string label;        // label, or the text of a text message
    std::string callbackName; // empty when the resource names none

    // Placement (all but the timer).
    QRect rect;
    bool visible = true;
    bool dimmed = false;
    std::optional<int> color; // 0xRRGGBB of a text
    bool labelLeft = false;   // a boxed control's label beside its input, else above it
    QString tooltip;          // shown when the pointer rests on the control; "" for none
    FontDef font;             // string, text message
    QString align;            // string: "center"; text message: "right"

    bool checked = false; // check box

    float min = 0, max = 0, increment = 0; // slide
    double initialValue = 0;               // slide, before coercion into its range
    int displayWidth = 64;                 // slide: width of the digital display

    std::vector<std::pair<QString, int>> items; // ring: text and value
    int initialItem = 0;                        // ring: the value shown first (one of items)
    int visibleItems = 16;                      // ring

    QString text;                 // string: initial text
    bool readOnly = false;        // string
    std::optional<int> maxLength; // string: the most UTF-8 bytes it takes
    bool raised = false;          // decoration: raised, else sunken
    double intervalSeconds = 0;   // timer, above 0
    bool enabled = true;          // timer: runs from load
};

struct PanelDef {
    QString constant; // "PANELMAIN"
    QString title;
    int width = 0, height = 0;
    std::vector<ControlDef> controls; // in resource order, ids unique and positive
    int closeControl = 0;             // the control a window close commits (0: none)
};

// Reads panel panelResourceId of the resource. A relative name is looked up
// beside the executable, then in the installed data directory. Nothing when the
// file is missing, unreadable, not JSON, lacks the panel or describes it badly,
// with the first problem found in *why (when given). Every number is checked
// against a range before it is believed.
std::optional<PanelDef> ReadPanelResource(const char *resourceFile, int panelResourceId,
                                          std::string *why = nullptr);

} // namespace ui
