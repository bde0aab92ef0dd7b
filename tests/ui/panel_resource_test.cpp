// The main panel as loaded from main.uir: every control with its id, constant,
// kind, label, callback, default and visibility; the slides' ranges; the rings'
// items. The header's constants and the resource are held together here.
#include "ui_fixture.h"

#include <QComboBox>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace {

using Default = std::variant<std::monostate, int, float, const char *>;

struct Row {
    int id;
    const char *constant;
    const char *kind;
    const char *label;
    const char *callback;
    Default value;
    bool visible;
};

// clang-format off
const Row kControls[] = {
    {PANELMAIN_CMDQUIT, "CMDQUIT", "command", "__Quit", "QuitAll", {}, false},
    {PANELMAIN_CHECKBOX_DEBUG, "CHECKBOX_DEBUG", "checkbox", "", "CB_Debug", 0, false},
    {PANELMAIN_NOTIFY_USER, "NOTIFY_USER", "string", "", "", "USB NOT CONNECTED", true},
    {PANELMAIN_PRBS_RESET_2, "PRBS_RESET_2", "command", "PRBS RESET", "prbs_reset", {}, true},
    {PANELMAIN_DECORATION_10, "DECORATION_10", "decoration", "", "", {}, true},
    {PANELMAIN_DECORATION_9, "DECORATION_9", "decoration", "", "", {}, true},
    {PANELMAIN_DECORATION_2, "DECORATION_2", "decoration", "", "", {}, true},
    {PANELMAIN_C2, "C2", "slide", "Duty Cycle-", "CB_DAC", 0.5f, true},
    {PANELMAIN_C1, "C1", "slide", "Duty Cycle+", "CB_DAC", 0.5f, true},
    {PANELMAIN_D2, "D2", "slide", "Delay 2", "CB_DAC", 0.5f, true},
    {PANELMAIN_AMP1_2633, "AMP1_2633", "slide", "Amplitude", "CB_DAC", 0.5f, true},
    {PANELMAIN_AMP_2622, "AMP_2622", "slide", "Amplitude", "CB_POT", 1.2f, true},
    {PANELMAIN_AMP_2611, "AMP_2611", "slide", "Amplitude", "CB_POT", 1.25f, false},
    {PANELMAIN_PHS3_2633, "PHS3_2633", "slide", "Phase Shift", "CB_DAC", 0.5f, true},
    {PANELMAIN_VBIAS, "VBIAS", "slide", "Clk in duty", "CB_DAC", 3.0f, false},
    {PANELMAIN_PHS4_2611, "PHS4_2611", "slide", "Phase Shift", "CB_DAC", 0.5f, true},
    {PANELMAIN_D1, "D1", "slide", "Delay 1", "CB_DAC", 0.5f, true},
    {PANELMAIN_DELBUT, "DELBUT", "command", "Delete Data Rate", "program_frequency", {}, true},
    {PANELMAIN_PROGRAM, "PROGRAM", "command", "Add Data Rate", "program_frequency", {}, true},
    {PANELMAIN_LISTBOX, "LISTBOX", "listbox", "", "edit_freq", -1, true},
    {PANELMAIN_ADD_EDIT_FREQUENCY, "ADD_EDIT_FREQUENCY", "string", "", "", "", true},
    {PANELMAIN_VCO, "VCO", "textmsg", "VCO ", "", "VCO ", true},
    {PANELMAIN_TEXTMSG_3, "TEXTMSG_3", "textmsg", "Input Clock Select", "", "Input Clock Select", true},
    {PANELMAIN_INT_VCO, "INT_VCO", "checkbox", "Reference Clock (Ref Clk In)", "set_clock", 0, true},
    {PANELMAIN_EXT_CLK, "EXT_CLK", "checkbox", "Clock (Ext Clk In)", "set_clock", 0, true},
    {PANELMAIN_DECORATION_3, "DECORATION_3", "decoration", "", "", {}, true},
    {PANELMAIN_DECORATION_5, "DECORATION_5", "decoration", "", "", {}, true},
    {PANELMAIN_DIV_RING, "DIV_RING", "ring", "Divide Ratio", "divider", 254, true},
    {PANELMAIN_TIMER, "TIMER", "timer", "", "CBTimer", {}, false},
    {PANELMAIN_2633_ON_OFF, "2633_ON_OFF", "checkbox", "ON", "CB_IO", 0, true},
    {PANELMAIN_2622_ON_OFF, "2622_ON_OFF", "checkbox", "ON", "CB_IO", 0, true},
    {PANELMAIN_2611_ON_OFF, "2611_ON_OFF", "checkbox", "ON", "CB_IO", 0, true},
    {PANELMAIN_CHECKBOX_3, "CHECKBOX_3", "checkbox", "Pattern", "divider", 0, true},
    {PANELMAIN_CHECKBOX_2, "CHECKBOX_2", "checkbox", " Eye Diagram", "divider", 0, true},
    {PANELMAIN_CHECKBOX_1, "CHECKBOX_1", "checkbox", "", "divider", 1, true},
    {PANELMAIN_Clock_3, "Clock_3", "textmsg", "Data Output 1", "", "Data Output 1", true},
    {PANELMAIN_Clock_2, "Clock_2", "textmsg", "Clock Output 1", "", "Clock Output 1", true},
    {PANELMAIN_Clock, "Clock", "textmsg", "Clock ", "", "Clock ", true},
    {PANELMAIN_DECORATION_7, "DECORATION_7", "decoration", "", "", {}, true},
    {PANELMAIN_DECORATION, "DECORATION", "decoration", "", "", {}, true},
    {PANELMAIN_TEXTMSG_4, "TEXTMSG_4", "textmsg", "Sync Output", "", "Sync Output", true},
    {PANELMAIN_DataRateLabel, "DataRateLabel", "textmsg", "Data Output 2", "", "Data Output 2", true},
    {PANELMAIN_DECORATION_4, "DECORATION_4", "decoration", "", "", {}, true},
    {PANELMAIN_VER, "VER", "textmsg", "V 1.2.1", "", "V 1.2.1", true},
    {PANELMAIN_DECORATION_6, "DECORATION_6", "decoration", "", "", {}, true},
    {PANELMAIN_SELDRATE, "SELDRATE", "string", "Selected Data Rate", "", "", true},
    {PANELMAIN_DECORATION_12, "DECORATION_12", "decoration", "", "", {}, true},
    {PANELMAIN_TEXTMSG_7, "TEXTMSG_7", "textmsg", "ORVA", "", "ORVA", true},
    {PANELMAIN_VCO_SEL, "VCO_SEL", "ring", "Select VCO frequency", "set_clock", 1, true},
    {PANELMAIN_SERIAL_N, "SERIAL_N", "string", "SN:", "", "", true},
    {PANELMAIN_REF_CLK_NOTIF, "REF_CLK_NOTIF", "string", "Apply Reference clock ", "", "", true},
    {PANELMAIN_PRBS_SEL, "PRBS_SEL", "ring", "PRBS Pattern Select", "prbs_sel", 2, true},
};
// clang-format on

void ExpectDefault(int panel, const Row &row) {
    if (auto *i = std::get_if<int>(&row.value)) {
        int v = -99;
        ASSERT_EQ(GetCtrlVal(panel, row.id, &v), 0);
        EXPECT_EQ(v, *i);
    } else if (auto *f = std::get_if<float>(&row.value)) {
        float v = -99;
        ASSERT_EQ(GetCtrlVal(panel, row.id, &v), 0);
        EXPECT_EQ(v, *f); // the single-precision value of the decimal default
    } else if (auto *s = std::get_if<const char *>(&row.value)) {
        char text[64];
        ASSERT_EQ(GetCtrlVal(panel, row.id, text), 0);
        EXPECT_STREQ(text, *s);
    }
}

using PanelResource = MainPanelTest;

TEST_F(PanelResource, WindowHasTitleAndSize) {
    QWidget *window = PanelWindow(panel);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "ORVA - ZTX880Q  ");
    EXPECT_EQ(window->width(), 807);
    EXPECT_EQ(window->height(), 462);
}

TEST_F(PanelResource, EveryControlAsListedAndNoOther) {
    std::vector<int> expectedIds;
    for (const Row &row : kControls) {
        SCOPED_TRACE(row.constant);
        expectedIds.push_back(row.id);
        CtrlDescription d;
        ASSERT_TRUE(DescribeCtrl(panel, row.id, &d));
        EXPECT_EQ(d.constant, row.constant);
        EXPECT_EQ(d.kind, row.kind);
        EXPECT_EQ(d.label, row.label);
        EXPECT_EQ(d.callbackName, row.callback);
        EXPECT_EQ(d.bound, *row.callback != '\0');
        if (std::string(row.kind) != "timer") {
            int visible = -1;
            ASSERT_EQ(GetCtrlAttribute(panel, row.id, ATTR_VISIBLE, &visible), 0);
            EXPECT_EQ(visible, row.visible ? 1 : 0);
            EXPECT_EQ(CtrlWidget(panel, row.id)->isVisible(), row.visible);
        }
        ExpectDefault(panel, row);
    }
    std::sort(expectedIds.begin(), expectedIds.end());
    EXPECT_EQ(CtrlIds(panel), expectedIds); // nothing in the resource beyond the header
    EXPECT_EQ(expectedIds.size(), 52u);
    EXPECT_EQ(expectedIds.front(), 2);
    EXPECT_EQ(expectedIds.back(), 53);
}

TEST_F(PanelResource, SlidesHoldTheirRanges) {
    struct Range {
        int id;
        float min, max, increment;
    };
    const float amp = static_cast<float>(3.3 / 257);
    const Range ranges[] = {
        {PANELMAIN_D1, 0.0f, 3.3f, 0.000224f},        {PANELMAIN_D2, 0.0f, 3.3f, 0.000224f},
        {PANELMAIN_PHS3_2633, 0.0f, 3.3f, 0.000224f}, {PANELMAIN_PHS4_2611, 0.0f, 3.3f, 0.000224f},
        {PANELMAIN_AMP1_2633, 0.0f, 3.3f, 0.000224f}, {PANELMAIN_VBIAS, 0.0f, 3.3f, 0.000224f},
        {PANELMAIN_C1, 0.0f, 3.3f, 0.0008f},          {PANELMAIN_C2, 0.0f, 3.3f, 0.0008f},
        {PANELMAIN_AMP_2622, 0.5f, 1.7f, amp},        {PANELMAIN_AMP_2611, 0.32f, 1.25f, amp},
    };
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.id);
        float v = 0;
        const std::pair<double, float> cases[] = {
            {-1.0, r.min},
            {100.0, r.max},
            {3.3, std::min(3.3f, r.max)}, // the double 3.3 lies above the float maximum
            {std::numeric_limits<double>::quiet_NaN(), r.min},
            {-std::numeric_limits<double>::infinity(), r.min},
            {std::numeric_limits<double>::infinity(), r.max},
        };
        for (auto [set, expected] : cases) {
            ASSERT_EQ(SetCtrlVal(panel, r.id, set), 0);
            GetCtrlVal(panel, r.id, &v);
            EXPECT_EQ(v, expected) << "set " << set;
        }
        // The slider's positions are min + k * increment.
        QSlider *s = CtrlSlider(panel, r.id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->minimum(), 0);
        EXPECT_GE(double(r.min) + double(s->maximum()) * double(r.increment), double(r.max));
        EXPECT_LT(double(r.min) + double(s->maximum() - 1) * double(r.increment), double(r.max));
    }
    EXPECT_EQ(3.3f, 3.29999995f);
}

std::vector<std::pair<std::string, int>> RingItems(int panel, int id) {
    std::vector<std::pair<std::string, int>> items;
    QComboBox *ring = CtrlRing(panel, id);
    for (int i = 0; ring && i < ring->count(); ++i)
        items.emplace_back(ring->itemText(i).toStdString(), ring->itemData(i).toInt());
    return items;
}

TEST_F(PanelResource, RingsOfferTheirItems) {
    std::vector<std::pair<std::string, int>> div;
    for (int k = 0; k < 256; ++k)
        div.emplace_back(std::to_string(2 * (k + 1)), 2 * (k + 1));
    EXPECT_EQ(RingItems(panel, PANELMAIN_DIV_RING), div);

    const std::vector<std::pair<std::string, int>> vco = {
        {"4.95-6.05 GHz", 1},   {"5.5-6.45 GHz", 2},    {"6.05-6.875 GHz", 3},
        {"6.325-6.925 GHz", 4}, {"6.875-8.025 GHz", 5}, {"9.9-12.1 GHz", 6},
        {"11-12.9 GHz", 7},     {"12.1-13.75 GHz", 8},  {"12.9-13.85 GHz", 9},
        {"13.75-16.05 GHz", 10}};
    EXPECT_EQ(RingItems(panel, PANELMAIN_VCO_SEL), vco);
    const std::vector<std::pair<std::string, int>> prbs = {{"PRBS7", 1}, {"PRBS15", 2}};
    EXPECT_EQ(RingItems(panel, PANELMAIN_PRBS_SEL), prbs);

    char shown[16];
    GetCtrlVal(panel, PANELMAIN_DIV_RING, shown);
    EXPECT_STREQ(shown, "254");
    GetCtrlVal(panel, PANELMAIN_PRBS_SEL, shown);
    EXPECT_STREQ(shown, "PRBS15");
    GetCtrlVal(panel, PANELMAIN_VCO_SEL, shown);
    EXPECT_STREQ(shown, "4.95-6.05 GHz");
    EXPECT_EQ(SetCtrlVal(panel, PANELMAIN_DIV_RING, 3), UIE_BAD_INDEX); // no odd ratio
}

TEST_F(PanelResource, StatusDisplayInTimesNewRoman) {
    QWidget *notify = CtrlWidget(panel, PANELMAIN_NOTIFY_USER);
    EXPECT_EQ(notify->font().family().toStdString(), "Times New Roman");
}

TEST_F(PanelResource, TimerRunsFromLoadEveryHalfSecond) {
    QTimer *timer = CtrlTimer(panel, PANELMAIN_TIMER);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
}

} // namespace
