// The main panel as loaded from main.uir: the window, the slides' ranges, the
// rings' items, the status font and the timer. (The control constants are
// written from the resource at build time, so nothing here restates them.)
#include "ui_fixture.h"

#include <QComboBox>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using PanelResource = MainPanelTest;

TEST_F(PanelResource, WindowHasTitleAndSize) {
    QWidget *window = PanelWindow(panel);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "ORVA - ZTX880Q  ");
    EXPECT_EQ(window->width(), 807);
    EXPECT_EQ(window->height(), 462);
}

TEST_F(PanelResource, SlidesHoldTheirRanges) {
    struct Range {
        int id;
        float min, max, increment;
    };
    // Worked out in double and narrowed once, so the increment is the float nearest 3.3 / 257,
    // about 0.01284.
    const float amp = static_cast<float>(3.3 / 257);
    const Range ranges[] = {
        {PANELMAIN_D1, 0.0f, 3.3f, 0.000224f},        {PANELMAIN_D2, 0.0f, 3.3f, 0.000224f},
        {PANELMAIN_PHS3_2633, 0.0f, 3.3f, 0.000224f}, {PANELMAIN_PHS4_2611, 0.0f, 3.3f, 0.000224f},
        {PANELMAIN_AMP1_2633, 0.0f, 3.3f, 0.000224f}, {PANELMAIN_VBIAS, 0.0f, 3.3f, 0.000224f},
        {PANELMAIN_C1, 0.0f, 3.3f, 0.0008f},          {PANELMAIN_C2, 0.0f, 3.3f, 0.0008f},
        {PANELMAIN_AMP_2622, 0.5f, 1.7f, amp},        {PANELMAIN_AMP_2611, 0.32f, 1.25f, amp},
    };
    // A slide takes any double it is given, clamps it into its float range, and lands on a step of
    // the slider.
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.id);
        float v = 0;
        // Values below the range land on min and values above it on max; NaN lands on min, and
        // each infinity lands on the end of its own sign.
        const std::pair<double, float> cases[] = {
            {-1.0, r.min},
            {100.0, r.max},
            {3.3, std::min(3.3f, r.max)}, // the double 3.3 lies above the float maximum
            {std::numeric_limits<double>::quiet_NaN(), r.min},
            {-std::numeric_limits<double>::infinity(), r.min},
            {std::numeric_limits<double>::infinity(), r.max},
        };
        for (auto [set, expected] : cases) {
            // A value out of range still returns 0, because it is clamped and not treated as an
            // error.
            ASSERT_EQ(SetCtrlVal(panel, r.id, set), 0);
            GetCtrlVal(panel, r.id, &v);
            EXPECT_EQ(v, expected) << "set " << set;
        }
        // The slider's positions are min + k * increment.
        QSlider *s = CtrlSlider(panel, r.id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->minimum(), 0);
        // The slider's maximum is the least number of increments that reaches max: for D1, 3.3 /
        // 0.000224 is about 14732.1, so 14732 steps stop near 3.29997 and the maximum must be
        // 14733.
        EXPECT_GE(double(r.min) + double(s->maximum()) * double(r.increment), double(r.max));
        EXPECT_LT(double(r.min) + double(s->maximum() - 1) * double(r.increment), double(r.max));
    }
    // Both literals round to the same float, which is why the double 3.3 in the cases above lies
    // just over the float maximum.
    EXPECT_EQ(3.3f, 3.29999995f);
}

// Pairs each item's text with its integer data, and returns an empty list when no ring has that
// id.
std::vector<std::pair<std::string, int>> RingItems(int panel, int id) {
    std::vector<std::pair<std::string, int>> items;
    QComboBox *ring = CtrlRing(panel, id);
    for (int i = 0; ring && i < ring->count(); ++i)
        items.emplace_back(ring->itemText(i).toStdString(), ring->itemData(i).toInt());
    return items;
}

TEST_F(PanelResource, RingsOfferTheirItems) {
    std::vector<std::pair<std::string, int>> div;
    // The divider ring offers the 256 even ratios from 2 to 512, and each item's data equals its
    // number.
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

    // Given a char buffer, GetCtrlVal returns the text the ring shows and not the item's data.
    char shown[16];
    GetCtrlVal(panel, PANELMAIN_DIV_RING, shown);
    EXPECT_STREQ(shown, "254");
    GetCtrlVal(panel, PANELMAIN_PRBS_SEL, shown);
    EXPECT_STREQ(shown, "PRBS15");
    GetCtrlVal(panel, PANELMAIN_VCO_SEL, shown);
    EXPECT_STREQ(shown, "4.95-6.05 GHz");
    // 3 is not the data of any item, so the set is refused and not rounded to a nearby ratio.
    EXPECT_EQ(SetCtrlVal(panel, PANELMAIN_DIV_RING, 3), UIE_BAD_INDEX); // no odd ratio
}

TEST_F(PanelResource, StatusDisplayInTimesNewRoman) {
    QWidget *notify = CtrlWidget(panel, PANELMAIN_NOTIFY_USER);
    EXPECT_EQ(notify->font().family().toStdString(), "Times New Roman");
}

TEST_F(PanelResource, TimerRunsFromLoadEveryHalfSecond) {
    QTimer *timer = CtrlTimer(panel, PANELMAIN_TIMER);
    ASSERT_NE(timer, nullptr);
    // The timer is already running right after the load, before any call starts it.
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
}

} // namespace
