/*
 * Checks the panel loaded at run time against a table generated from the resource at build time.
 * For each expected control, in table order, it reads the control's style and stops at the first
 * control that is absent or of another style, returning that problem as a sentence. An empty
 * string means every listed control matched.
 */
#include "ui/main_panel.h"

#include "ui/userint.h"

#include <array>
#include <string_view>

int panelHandle = -1;

namespace {

struct MainPanelControl {
    int id;
    std::string_view constant;
    int style; // CTRL_*
};

// Every control of the resource, as the program expects to find it (written
// from main.uir at build time, like the constants).
constexpr MainPanelControl kMainPanelControls[] = {
#include "ui/main_panel_controls.inc"
};

constexpr std::string_view StyleName(int style) {
    // The index is the CTRL_* style value; 0 and anything out of range read as "unknown".
    constexpr std::array<std::string_view, 10> names{
        "",           "a command button", "a check box",    "a slide",      "a ring",
        "a list box", "a string",         "a text message", "a decoration", "a timer"};
    return style > 0 && style < static_cast<int>(names.size()) ? names[style] : "unknown";
}

} // namespace

std::string MainPanelProblem(int panel) {
    for (const MainPanelControl &c : kMainPanelControls) {
        const std::string name =
            "control " + std::to_string(c.id) + " (" + std::string(c.constant) + ")";
        int style = 0;
        // A negative status is taken to mean the panel has no control with this id.
        if (GetCtrlAttribute(panel, c.id, ATTR_CTRL_STYLE, &style) < 0) return name + " is missing";
        if (style != c.style)
            return name + " is " + std::string(StyleName(style)) + ", not " +
                   std::string(StyleName(c.style));
    }
    return {};
}
