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

// Every control this header names, as the program expects to find it.
// clang-format off
constexpr std::array<MainPanelControl, 52> kMainPanelControls{{
    {PANELMAIN_CMDQUIT, "CMDQUIT", CTRL_COMMAND},
    {PANELMAIN_CHECKBOX_DEBUG, "CHECKBOX_DEBUG", CTRL_CHECKBOX},
    {PANELMAIN_NOTIFY_USER, "NOTIFY_USER", CTRL_STRING},
    {PANELMAIN_PRBS_RESET_2, "PRBS_RESET_2", CTRL_COMMAND},
    {PANELMAIN_DECORATION_10, "DECORATION_10", CTRL_DECORATION},
    {PANELMAIN_DECORATION_9, "DECORATION_9", CTRL_DECORATION},
    {PANELMAIN_DECORATION_2, "DECORATION_2", CTRL_DECORATION},
    {PANELMAIN_C2, "C2", CTRL_SLIDE},
    {PANELMAIN_C1, "C1", CTRL_SLIDE},
    {PANELMAIN_D2, "D2", CTRL_SLIDE},
    {PANELMAIN_AMP1_2633, "AMP1_2633", CTRL_SLIDE},
    {PANELMAIN_AMP_2622, "AMP_2622", CTRL_SLIDE},
    {PANELMAIN_AMP_2611, "AMP_2611", CTRL_SLIDE},
    {PANELMAIN_PHS3_2633, "PHS3_2633", CTRL_SLIDE},
    {PANELMAIN_VBIAS, "VBIAS", CTRL_SLIDE},
    {PANELMAIN_PHS4_2611, "PHS4_2611", CTRL_SLIDE},
    {PANELMAIN_D1, "D1", CTRL_SLIDE},
    {PANELMAIN_DELBUT, "DELBUT", CTRL_COMMAND},
    {PANELMAIN_PROGRAM, "PROGRAM", CTRL_COMMAND},
    {PANELMAIN_LISTBOX, "LISTBOX", CTRL_LISTBOX},
    {PANELMAIN_ADD_EDIT_FREQUENCY, "ADD_EDIT_FREQUENCY", CTRL_STRING},
    {PANELMAIN_VCO, "VCO", CTRL_TEXTMSG},
    {PANELMAIN_TEXTMSG_3, "TEXTMSG_3", CTRL_TEXTMSG},
    {PANELMAIN_INT_VCO, "INT_VCO", CTRL_CHECKBOX},
    {PANELMAIN_EXT_CLK, "EXT_CLK", CTRL_CHECKBOX},
    {PANELMAIN_DECORATION_3, "DECORATION_3", CTRL_DECORATION},
    {PANELMAIN_DECORATION_5, "DECORATION_5", CTRL_DECORATION},
    {PANELMAIN_DIV_RING, "DIV_RING", CTRL_RING},
    {PANELMAIN_TIMER, "TIMER", CTRL_TIMER},
    {PANELMAIN_2633_ON_OFF, "2633_ON_OFF", CTRL_CHECKBOX},
    {PANELMAIN_2622_ON_OFF, "2622_ON_OFF", CTRL_CHECKBOX},
    {PANELMAIN_2611_ON_OFF, "2611_ON_OFF", CTRL_CHECKBOX},
    {PANELMAIN_CHECKBOX_3, "CHECKBOX_3", CTRL_CHECKBOX},
    {PANELMAIN_CHECKBOX_2, "CHECKBOX_2", CTRL_CHECKBOX},
    {PANELMAIN_CHECKBOX_1, "CHECKBOX_1", CTRL_CHECKBOX},
    {PANELMAIN_Clock_3, "Clock_3", CTRL_TEXTMSG},
    {PANELMAIN_Clock_2, "Clock_2", CTRL_TEXTMSG},
    {PANELMAIN_Clock, "Clock", CTRL_TEXTMSG},
    {PANELMAIN_DECORATION_7, "DECORATION_7", CTRL_DECORATION},
    {PANELMAIN_DECORATION, "DECORATION", CTRL_DECORATION},
    {PANELMAIN_TEXTMSG_4, "TEXTMSG_4", CTRL_TEXTMSG},
    {PANELMAIN_DataRateLabel, "DataRateLabel", CTRL_TEXTMSG},
    {PANELMAIN_DECORATION_4, "DECORATION_4", CTRL_DECORATION},
    {PANELMAIN_VER, "VER", CTRL_TEXTMSG},
    {PANELMAIN_DECORATION_6, "DECORATION_6", CTRL_DECORATION},
    {PANELMAIN_SELDRATE, "SELDRATE", CTRL_STRING},
    {PANELMAIN_DECORATION_12, "DECORATION_12", CTRL_DECORATION},
    {PANELMAIN_TEXTMSG_7, "TEXTMSG_7", CTRL_TEXTMSG},
    {PANELMAIN_VCO_SEL, "VCO_SEL", CTRL_RING},
    {PANELMAIN_SERIAL_N, "SERIAL_N", CTRL_STRING},
    {PANELMAIN_REF_CLK_NOTIF, "REF_CLK_NOTIF", CTRL_STRING},
    {PANELMAIN_PRBS_SEL, "PRBS_SEL", CTRL_RING},
}};
// clang-format on

constexpr std::string_view StyleName(int style) {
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
        if (GetCtrlAttribute(panel, c.id, ATTR_CTRL_STYLE, &style) < 0) return name + " is missing";
        if (style != c.style)
            return name + " is " + std::string(StyleName(style)) + ", not " +
                   std::string(StyleName(c.style));
    }
    return {};
}
