// The same paths driven the way a user drives them: drags, wheel turns, clicks
// and keys on the real widgets.
#include "control/analog.h"
#include "control/panel_view.h"
#include "control/presets.h"
#include "control/controls.h"
#include "control_fixture.h"
#include "tests/support/ui_access.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <vector>

namespace {

class WidgetsTest : public ControlTest {
  protected:
    // Showing the panel and processing pending events first gives the widgets real geometry. The
    // style rectangles, item rectangles and clicks below depend on it.
    void SetUp() override {
        ControlTest::SetUp();
        DisplayPanel(panelHandle);
        QApplication::processEvents();
    }

    // One notch is 120 units of angle delta, Qt's step for a standard wheel, and positive notches
    // turn up. The event goes straight to the widget at its centre, so neither pointer position
    // nor window focus is involved.
    static void turnWheel(QWidget *widget, int notches) {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }

    static void click(int control) {
        auto *button = qobject_cast<QAbstractButton *>(CtrlWidget(panelHandle, control));
        ASSERT_NE(button, nullptr) << control;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void addByHand(const char *name) {
        auto *edit =
            qobject_cast<QLineEdit *>(CtrlWidget(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, name);
        click(PANELMAIN_PROGRAM);
    }

    // Keeps only four-byte writes to the DAC at 0xC0 with command 0x46, the D1 channel. The 12-bit
    // code is rebuilt from the low nibble of the third byte and the whole fourth; the mask drops
    // the 0x1 sent in the upper nibble. For example, code 1253 goes out as 0x14 0xE5 and reads
    // back as 0x4E5.
    static std::vector<int> d1Codes() {
        std::vector<int> codes;
        for (const Transaction &t : busTransactionsTo({0xC0}))
            if (t.size() == 4 && t[1] == 0x46) codes.push_back((t[2] & 0x0F) << 8 | t[3]);
        return codes;
    }
};

TEST_F(WidgetsTest, DraggingASlideSendsEachValueAndStoresTheLast) {
    QSlider *slider = CtrlSlider(panelHandle, PANELMAIN_D1);
    ASSERT_NE(slider, nullptr);
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    // The handle's rectangle comes from the slider's own style, so the press lands on the handle
    // and starts a drag rather than a page step.
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    QTest::mouseMove(slider, QPoint(slider->width() / 2, handle.center().y()));
    // The move to the middle produces an intermediate value. The move 50 pixels past the right end
    // pins the slider at its maximum.
    QTest::mouseMove(slider, QPoint(slider->width() + 50, handle.center().y()));
    QTest::mouseRelease(slider, Qt::LeftButton, {},
                        QPoint(slider->width() + 50, handle.center().y()));

    // The end value, 3.3 V, is also stored in entry 0 of the preset table's D1 column. The last
    // code sent is 4095, the full 12-bit scale.
    EXPECT_EQ(value(PANELMAIN_D1), 3.3f);
    EXPECT_EQ(presets.values[COL_D1][0], 3.3f);
    const std::vector<int> codes = d1Codes();
    ASSERT_GE(codes.size(), 2u); // the way there, then the end
    EXPECT_EQ(codes.back(), 4095);
    EXPECT_GT(codes.front(), DacCodeFromVolts(0.5f));
}

TEST_F(WidgetsTest, TurningTheWheelOverADacSlideStepsAndSends) {
    SetShown(PANELMAIN_D1, 1.0);
    turnWheel(CtrlSlider(panelHandle, PANELMAIN_D1), 1);
    // One notch steps 0.01 V, so 1.0 becomes 1.01, sent once as code 1253.
    EXPECT_EQ(value(PANELMAIN_D1), 1.01f);
    EXPECT_EQ(d1Codes(), std::vector<int>{1253});

    clearTraces();
    // The numeric display beside the slide takes the wheel too. Two notches down from 1.01 give
    // 0.99, with one write per notch.
    turnWheel(CtrlDisplay(panelHandle, PANELMAIN_D1), -2);
    EXPECT_NEAR(value(PANELMAIN_D1), 0.99f, 1e-6);
    EXPECT_EQ(d1Codes().size(), 2u);
}

TEST_F(WidgetsTest, EachWheelNotchOverTheAmplitudeReachesThePotentiometer) {
    SetShown(PANELMAIN_AMP_2622, 1.0);
    turnWheel(CtrlSlider(panelHandle, PANELMAIN_AMP_2622), 1);
    EXPECT_NEAR(value(PANELMAIN_AMP_2622), 1.01f, 1e-6);
    // 1.01 V on the amplitude goes to the potentiometer at 0x5E as byte 00 and then wiper step
    // 0xB1 (177), and the chip holds that step.
    EXPECT_EQ(bus(), "S 5E 00 B1 P");
    EXPECT_EQ(sim::world().view().wiper[1], 177);

    clearTraces();
    turnWheel(CtrlDisplay(panelHandle, PANELMAIN_AMP_2622), -3);
    EXPECT_NEAR(value(PANELMAIN_AMP_2622), 0.98f, 1e-6);
    EXPECT_EQ(busTransactionsTo({0x5E}).size(), 3u); // one write per notch
    EXPECT_EQ(sim::world().view().wiper[1], WiperStepFromVolts(value(PANELMAIN_AMP_2622)));
    EXPECT_EQ(presets.values[COL_AMP_2622][0], value(PANELMAIN_AMP_2622));
}

// A typed number is what was typed, with '.' or ',' as its decimal separator;
// what cannot be read in full leaves the value, the display and the chip as
// they were.
TEST_F(WidgetsTest, TypedNumbersMeanWhatWasTyped) {
    // Every case starts from 1.0, so 1.0 also marks a refusal and no case types 1. ' 2,25 ' shows
    // that surrounding spaces are accepted, and ',5' that a leading digit is optional. Mixed
    // separators, a trailing separator, letters or nothing at all are refused.
    const struct {
        const char *typed;
        float value; // 1.0 when refused
    } cases[] = {
        {"0,7", 0.7f},     {"0.7", 0.7f}, {" 2,25 ", 2.25f}, {",5", 0.5f},   {"1,234.5", 1.0f},
        {"1.234,5", 1.0f}, {"abc", 1.0f}, {"1a5", 1.0f},     {"0,7,", 1.0f}, {"", 1.0f},
    };
    QDoubleSpinBox *display = CtrlDisplay(panelHandle, PANELMAIN_D1);
    ASSERT_NE(display, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        SetShown(PANELMAIN_D1, 1.0);
        const double held = sim::world().view().dacVolts[0][3];
        clearTraces();
        display->setFocus();
        // Selecting all and deleting empties the display first, so the typed text replaces the old
        // value instead of joining it. Return then commits.
        display->selectAll();
        QTest::keyClick(display, Qt::Key_Delete);
        QTest::keyClicks(display, c.typed);
        QTest::keyClick(display, Qt::Key_Return);
        EXPECT_EQ(value(PANELMAIN_D1), c.value);
        // Taken or refused, the display then shows the held value with four decimals, so refused
        // text does not stay visible.
        EXPECT_EQ(display->text().toStdString(),
                  QString::number(double(c.value), 'f', 4).toStdString());
        const std::vector<int> expected =
            c.value == 1.0f ? std::vector<int>{} : std::vector<int>{DacCodeFromVolts(c.value)};
        EXPECT_EQ(d1Codes(), expected);
        // A refused entry sends nothing and leaves the chip's output at what it held before
        // typing.
        EXPECT_EQ(sim::world().view().dacVolts[0][3],
                  c.value == 1.0f ? held : 3.3 * DacCodeFromVolts(c.value) / 4096);
    }
}

// Scrolling past a ring changes nothing; a ring the user has picked (it has the
// keyboard focus) follows the wheel and commits as for a choice.
TEST_F(WidgetsTest, TheWheelChangesARingOnlyWhileItHasTheFocus) {
    // The after values feed the final checks: PRBS_SEL 1 is PRBS7 and VCO_SEL 2 is band 2.
    const struct {
        int ring;
        int notches;
        int before, after; // values
    } cases[] = {
        {PANELMAIN_PRBS_SEL, 1, 2, 1},
        {PANELMAIN_VCO_SEL, -1, 1, 2},
        {PANELMAIN_DIV_RING, 1, 254, 252},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ring);
        QComboBox *ring = CtrlRing(panelHandle, c.ring);
        ASSERT_NE(ring, nullptr);
        SetShown(c.ring, c.before);
        // With the focus on the list, the ring is only under the pointer and has not been picked.
        SetActiveCtrl(panelHandle, PANELMAIN_LISTBOX);
        clearTraces();
        turnWheel(ring, c.notches);
        EXPECT_EQ(intValue(c.ring), c.before);
        EXPECT_EQ(bus(), "");
        EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_LISTBOX); // the wheel took no focus

        SetActiveCtrl(panelHandle, c.ring);
        turnWheel(ring, c.notches);
        EXPECT_EQ(intValue(c.ring), c.after);
        EXPECT_NE(bus(), ""); // committed: the callback wrote the instrument
    }
    EXPECT_EQ(sim::world().view().prbsPattern, 7);
    EXPECT_EQ(sim::world().view().band, 2);
}

// Each analog control tells the user what it takes: its range from the table
// the callbacks use, the unit, and the step of one wheel notch.
TEST_F(WidgetsTest, EachAnalogControlSaysItsRangeUnitAndWheelStep) {
    int analog = 0;
    // Output switches are the only kind skipped; every other entry needs a slide, and ten such
    // entries are expected.
    for (const InstrumentControl &c : InstrumentControls()) {
        if (c.kind == ControlKind::OutputSwitch) continue;
        ++analog;
        QWidget *slide = CtrlWidget(panelHandle, c.id);
        ASSERT_NE(slide, nullptr);
        // %g drops trailing digits beyond six significant ones, so a float maximum of 3.3 prints
        // as 3.3 rather than 3.2999999523.
        EXPECT_EQ(slide->toolTip().toStdString(),
                  QString::asprintf("%g to %g V on the 3.3 V full scale\nWheel: 0.01 V per notch",
                                    c.minimum, c.maximum)
                      .toStdString())
            << c.name;
    }
    EXPECT_EQ(analog, 10);
}

TEST_F(WidgetsTest, AddingAndPickingDataRatesByHand) {
    SetShown(PANELMAIN_D1, 1.0);
    // Each add stores the slide values shown at that moment, so entry 0 holds D1 at 1.0 V and
    // entry 1 holds 2.0 V.
    addByHand("slow");
    SetShown(PANELMAIN_D1, 2.0);
    addByHand("fast");
    ASSERT_EQ(presets.last, 1);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "fast");
    EXPECT_EQ(text(PANELMAIN_ADD_EDIT_FREQUENCY), "");

    QListWidget *list = CtrlList(panelHandle, PANELMAIN_LISTBOX);
    ASSERT_NE(list, nullptr);
    clearTraces();
    // Clicking an entry applies it: its name is shown, and D1 returns to 1.0 V, sent once as code
    // 1241.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "slow");
    EXPECT_EQ(value(PANELMAIN_D1), 1.0f);
    EXPECT_EQ(d1Codes(), std::vector<int>{1241});

    clearTraces();
    // Down in the list applies the next entry the same way.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(presets.current, 1);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "fast");
    EXPECT_EQ(value(PANELMAIN_D1), 2.0f);
    EXPECT_EQ(d1Codes(), std::vector<int>{DacCodeFromVolts(2.0f)});

    // Deleting the selected entry leaves entry 0 as the last one, and the panel shows it and its
    // values again.
    click(PANELMAIN_DELBUT);
    EXPECT_EQ(presets.last, 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "slow");
    EXPECT_EQ(value(PANELMAIN_D1), 1.0f);
}

TEST_F(WidgetsTest, ClockAndSwitchesByHand) {
    click(PANELMAIN_INT_VCO);
    QComboBox *bands = CtrlRing(panelHandle, PANELMAIN_VCO_SEL);
    ASSERT_NE(bands, nullptr);
    bands->setFocus();
    // Once the internal VCO is chosen, Down on the band ring commits band 2 at once and shows that
    // band's frequency span.
    QTest::keyClick(bands, Qt::Key_Down);
    EXPECT_EQ(sim::world().view().band, 2);
    EXPECT_EQ(text(PANELMAIN_REF_CLK_NOTIF), "687MHz - 806MHz");

    // Each click flips the 2622 output stage, and the D1 slide is dimmed exactly while that stage
    // is off.
    click(PANELMAIN_2622_ON_OFF);
    EXPECT_TRUE(sim::world().view().output2622);
    EXPECT_EQ(attribute(PANELMAIN_D1, ATTR_DIMMED), 0);
    click(PANELMAIN_2622_ON_OFF);
    EXPECT_FALSE(sim::world().view().output2622);
    EXPECT_EQ(attribute(PANELMAIN_D1, ATTR_DIMMED), 1);
}

// After a commit the keyboard rests where no key changes the instrument: the
// next Down, Space or Return after a ring, a box or a button applies no preset
// and resets nothing. Clicked into, the list still selects with the arrows.
TEST_F(WidgetsTest, KeysAfterACommitApplyNoPreset) {
    addByHand("slow");
    addByHand("fast");
    QListWidget *list = CtrlList(panelHandle, PANELMAIN_LISTBOX);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(presets.current, 0);

    // Down on the focused divide-ratio ring commits a new ratio. The commit must move the keyboard
    // focus off the ring to the selected data rate's display.
    QComboBox *ring = CtrlRing(panelHandle, PANELMAIN_DIV_RING);
    ring->setFocus();
    QTest::keyClick(ring, Qt::Key_Down); // a commit on the divide-ratio ring
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, ring);
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
    const int pulses = sim::world().view().resetPulses;
    clearTraces();
    // None of these keys on whatever widget now has the focus may apply a preset, write the bus or
    // pulse the reset.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_Return})
        QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "slow");
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(sim::world().view().resetPulses, pulses);

    // For a sync-mode box, the clock choice and the reset button, the click itself writes the bus,
    // so the traces are cleared after it. Only the keys that follow must stay silent.
    for (int control : {PANELMAIN_CHECKBOX_2, PANELMAIN_INT_VCO, PANELMAIN_PRBS_RESET_2}) {
        click(control);
        clearTraces();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(bus(), "") << control;
        EXPECT_EQ(presets.current, 0) << control;
    }

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(presets.current, 1);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "fast");
}

// Choosing by keyboard in the list: each arrow key applies the next preset
// and the focus stays in the list for the next one. An add from the name box
// still moves it to the selected data rate's display.
TEST_F(WidgetsTest, ArrowKeysInTheListApplyOnePresetEachAndKeepTheFocus) {
    for (const char *name : {"a", "b", "c"})
        addByHand(name);
    QListWidget *list = CtrlList(panelHandle, PANELMAIN_LISTBOX);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(presets.current, 0);
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_LISTBOX);
    // Each applied preset pulses the generator reset once, so two Down keys add two pulses.
    const int pulses = sim::world().view().resetPulses;
    for (int k = 1; k <= 2; ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(presets.current, k);
        EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_LISTBOX);
    }
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "c");
    EXPECT_EQ(sim::world().view().resetPulses, pulses + 2); // each one applied
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(presets.current, 1);
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_LISTBOX);

    addByHand("d");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

TEST_F(WidgetsTest, ReturnInTheNameBoxAddsTheDataRate) {
    auto *edit = qobject_cast<QLineEdit *>(CtrlWidget(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, "by return");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(presets.last, 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "by return");
    EXPECT_EQ(text(PANELMAIN_ADD_EDIT_FREQUENCY), "");
    EXPECT_EQ(CtrlList(panelHandle, PANELMAIN_LISTBOX)->count(), 1);
}

// Every control a user sees or operates explains itself when the pointer
// rests on it; frames, labels and the timer are no controls of that kind.
TEST_F(WidgetsTest, EveryControlHasATooltip) {
    for (int id : CtrlIds(panelHandle)) {
        CtrlDescription d;
        ASSERT_TRUE(DescribeCtrl(panelHandle, id, &d));
        if (d.kind == "decoration" || d.kind == "textmsg" || d.kind == "timer") continue;
        QString tip;
        // The tooltip may sit on the control's widget or on any widget containing it. The panel
        // window's own tooltip is never counted, so one tip on the window cannot cover every
        // control.
        for (QWidget *w = CtrlWidget(panelHandle, id); w && tip.isEmpty(); w = w->parentWidget())
            if (w != PanelWindow(panelHandle)) tip = w->toolTip();
        EXPECT_FALSE(tip.isEmpty()) << d.constant;
    }
}

} // namespace
