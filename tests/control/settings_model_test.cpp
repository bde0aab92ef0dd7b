// The model of the instrument's settings: the preset store's operations, the
// model's start-up state against the panel resource, and the panel as the
// model's view (a user's change taken in, the model drawn back).
#include "control/controls.h"
#include "control/divider.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "control_fixture.h"
#include "tests/support/ui_access.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const PresetStore &store) {
    std::vector<std::string> names;
    for (int k = 0; k < store.Count(); ++k)
        names.emplace_back(store.Name(k));
    return names;
}

TEST(PresetStore, KeepsEachNameWithItsValuesThroughAppendRemoveAndClear) {
    PresetStore store;
    EXPECT_EQ(store.Append("a", {1.0f}), 0);
    EXPECT_EQ(store.Append("b", {2.0f}), 1);
    EXPECT_EQ(store.Append("c", {3.0f, 0.5f}), 2);
    store.Remove(1);
    EXPECT_EQ(Names(store), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(store.Values(1), (PresetValues{3.0f, 0.5f}));
    EXPECT_EQ(store.Name(2), ""); // no entry 2 any more

    // A name is cut at the limit, at a whole character.
    const std::string x28(28, 'x');
    EXPECT_EQ(store.Name(store.Append(x28 + "\xC3\xA9", {})), x28);

    while (!store.Full())
        store.Append("more", {});
    EXPECT_EQ(store.Append("one too many", {}), -1);
    EXPECT_EQ(store.Count(), kMaxPresets);

    store.current = 7;
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.current, 0);
    EXPECT_EQ(store.Values(0), PresetValues{});
}

class SettingsModelTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        DisplayPanel(panelHandle);
        QApplication::processEvents();
    }
    static void click(int control) {
        auto *button = qobject_cast<QAbstractButton *>(CtrlWidget(panelHandle, control));
        ASSERT_NE(button, nullptr) << control;
        // On the box itself: a wide check box takes clicks on its box and label only.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    static int intOf(int control) {
        int value = -1;
        GetCtrlVal(panelHandle, control, &value);
        return value;
    }
};

// The model's defaults and the panel resource's must not drift apart: the
// tests and *RST start from the one, the program from the other.
TEST_F(SettingsModelTest, StartsAsThePanelResourceShows) {
    const ShownSettings reset = shown;
    TakeShownSettings();
    EXPECT_TRUE(shown == reset);
}

TEST_F(SettingsModelTest, TakesTheUsersChangesAndDrawsItselfBack) {
    const InstrumentControl &data1 = *FindInstrumentControl(PANELMAIN_2633_ON_OFF);
    click(PANELMAIN_2633_ON_OFF);
    click(kDivideForPattern);
    click(PANELMAIN_INT_VCO);
    EXPECT_TRUE(shown.On(data1));
    EXPECT_EQ(shown.divider, DividerMode::Pattern);
    EXPECT_EQ(shown.source, ClockSource::Vco);

    shown.band = 5;
    shown.ringRatio = 100;
    shown.divider = DividerMode::Ring;
    shown.Value(*FindInstrumentControl(PANELMAIN_D1)) = 1.25f;
    shown.Value(data1) = 0.0f;
    presets.Append("drawn", {});
    ShowSettingsModel();
    EXPECT_EQ(intOf(PANELMAIN_VCO_SEL), 5);
    EXPECT_EQ(intOf(PANELMAIN_DIV_RING), 100);
    EXPECT_EQ(intOf(kDivideByRing), 1);
    EXPECT_EQ(intOf(kDivideForPattern), 0);
    EXPECT_EQ(intOf(PANELMAIN_2633_ON_OFF), 0);
    float d1 = 0.0f;
    GetCtrlVal(panelHandle, PANELMAIN_D1, &d1);
    EXPECT_EQ(d1, 1.25f);
    char label[kPresetNameMax + 1] = {};
    GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, 0, label);
    EXPECT_STREQ(label, "drawn");
}

} // namespace
