// The user-interface library driven the way a user drives it, and the way the
// program drives it: only the user's actions raise events.
#include "tests/support/boxes.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Fills the style option the way QSlider fills it for painting, so the style reports where the
// handle is drawn at the current position; its centre is where a user would press to drag. The
// state is forced to horizontal and not inverted, so the point is right only for a horizontal
// slider that is not upside down.
QPoint HandleCentre(QSlider *s) {
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    opt.upsideDown = false;
    opt.state |= QStyle::State_Horizontal;
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

// Sends one wheel event to the widget's centre. sendEvent delivers it before returning, so
// recorded is up to date at once. The angle goes in the vertical delta in eighths of a degree: 120
// is one standard notch, and positive means rolled away from the user.
void Wheel(QWidget *w, int angle) {
    QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// Starts at -1 so a read that writes nothing gives -1 rather than garbage, besides failing the
// status check.
float Value(int panel, int control) {
    float v = -1;
    EXPECT_EQ(GetCtrlVal(panel, control, &v), 0);
    return v;
}

using UserEvents = MainPanelTest;

// A mouse click and the Space key both count as the user's action: each gives exactly one commit,
// in the order done. Both check boxes read 1 afterwards, so each is unchecked as main.uir loads
// it.
TEST_F(UserEvents, ButtonsAndCheckBoxesCommit) {
    QTest::mouseClick(CtrlWidget(panel, PANELMAIN_PRBS_RESET_2), Qt::LeftButton);
    QTest::mouseClick(CtrlWidget(panel, PANELMAIN_EXT_CLK), Qt::LeftButton);
    QTest::keyClick(CtrlWidget(panel, PANELMAIN_2622_ON_OFF), Qt::Key_Space);
    EXPECT_EQ(RecordedPairs(), (Pairs{{PANELMAIN_PRBS_RESET_2, EVENT_COMMIT},
                                      {PANELMAIN_EXT_CLK, EVENT_COMMIT},
                                      {PANELMAIN_2622_ON_OFF, EVENT_COMMIT}}));
    int v = 0;
    GetCtrlVal(panel, PANELMAIN_EXT_CLK, &v);
    EXPECT_EQ(v, 1);
    GetCtrlVal(panel, PANELMAIN_2622_ON_OFF, &v);
    EXPECT_EQ(v, 1);
    // Every event carries the handle LoadPanel returned, not some other panel number.
    for (const RecordedEvent &e : recorded)
        EXPECT_EQ(e.panel, panel);
}

TEST_F(UserEvents, RingCommitsTheChosenItem) {
    // One Up key on the ring changes the choice and commits it at once, with no separate
    // value-changed event; the value read back is the chosen item's value, 1 here.
    QTest::keyClick(CtrlRing(panel, PANELMAIN_PRBS_SEL), Qt::Key_Up);
    EXPECT_EQ(RecordedPairs(), (Pairs{{PANELMAIN_PRBS_SEL, EVENT_COMMIT}}));
    int v = 0;
    GetCtrlVal(panel, PANELMAIN_PRBS_SEL, &v);
    EXPECT_EQ(v, 1);
}

TEST_F(UserEvents, SlideDragRaisesValueChangesThenOneCommit) {
    QSlider *s = CtrlSlider(panel, PANELMAIN_C1);
    const QPoint from = HandleCentre(s);
    const QPoint to = from + QPoint(40, 0);
    // Press on the handle, two moves and a release: moves report value changes and only the
    // release commits, so the commit is last and every earlier event is a change. At least two
    // events are required, one change and the commit.
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    QTest::mouseMove(s, from + QPoint(20, 0));
    QTest::mouseMove(s, to);
    QTest::mouseRelease(s, Qt::LeftButton, {}, to);
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(RecordedPairs().back(), std::make_pair(int(PANELMAIN_C1), int(EVENT_COMMIT)));
    for (std::size_t i = 0; i + 1 < recorded.size(); ++i)
        EXPECT_EQ(recorded[i].event, EVENT_VAL_CHANGED);
    const float v = Value(panel, PANELMAIN_C1);
    EXPECT_GT(v, 0.5f);
    // A slider position is a whole number of increments above the minimum.
    EXPECT_EQ(v, static_cast<float>(s->value() * double(0.0008f)));
    // The display beside the slider shows that same value rounded to four decimals.
    EXPECT_EQ(CtrlDisplay(panel, PANELMAIN_C1)->text().toStdString(),
              QString::number(double(v), 'f', 4).toStdString());
}

TEST_F(UserEvents, KeyStepsChangeAndCommit) {
    QSlider *s = CtrlSlider(panel, PANELMAIN_D1);
    const int before = s->value();
    // Right moves the slider exactly one position, and the value reads back as that position times
    // the step, computed as in the drag test.
    QTest::keyClick(s, Qt::Key_Right);
    EXPECT_EQ(s->value(), before + 1);
    EXPECT_EQ(Value(panel, PANELMAIN_D1), static_cast<float>((before + 1) * double(0.000224f)));

    // Up in the display adds one step to the value. D2 loads at 0.5, so the result is 0.5 plus the
    // step, summed in double and narrowed once. Each key stroke gives a change followed at once by
    // a commit.
    QTest::keyClick(CtrlDisplay(panel, PANELMAIN_D2), Qt::Key_Up);
    EXPECT_EQ(Value(panel, PANELMAIN_D2), static_cast<float>(double(0.5f) + double(0.000224f)));
    EXPECT_EQ(RecordedPairs(), (Pairs{{PANELMAIN_D1, EVENT_VAL_CHANGED},
                                      {PANELMAIN_D1, EVENT_COMMIT},
                                      {PANELMAIN_D2, EVENT_VAL_CHANGED},
                                      {PANELMAIN_D2, EVENT_COMMIT}}));
}

TEST_F(UserEvents, TypedValueCommitsCoercedToRange) {
    QDoubleSpinBox *display = CtrlDisplay(panel, PANELMAIN_AMP_2622);
    // The cases show the range clamp: 1.65 is kept, 9 becomes the top, 1.7, and 0.1 the bottom,
    // 0.5. Typing itself raises nothing; only Return commits, once per case.
    const std::pair<const char *, float> cases[] = {{"1.65", 1.65f}, {"9", 1.7f}, {"0.1", 0.5f}};
    for (auto [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        recorded.clear();
        // Focus and a full selection make the typed text replace the previous value instead of
        // being added to it.
        display->setFocus();
        display->selectAll();
        QTest::keyClicks(display, typed);
        QTest::keyClick(display, Qt::Key_Return);
        EXPECT_EQ(Value(panel, PANELMAIN_AMP_2622), expected);
        EXPECT_EQ(RecordedPairs(), (Pairs{{PANELMAIN_AMP_2622, EVENT_COMMIT}}));
    }
    // Enter again with nothing new typed: no event.
    recorded.clear();
    // Return with the text unchanged since the last commit must raise nothing.
    QTest::keyClick(display, Qt::Key_Return);
    EXPECT_TRUE(recorded.empty());
}

TEST_F(UserEvents, WheelNotchesRaiseWheelEventsAndLeaveTheValue) {
    // Both the slider and the display of D1 report as control D1. A -240 delta is two notches and
    // gives two down events; the two 60 deltas on AMP_2622 add up to one notch and give one up
    // event, only after the second. data1 carries the direction.
    Wheel(CtrlSlider(panel, PANELMAIN_D1), 120);
    Wheel(CtrlDisplay(panel, PANELMAIN_D1), -240);
    Wheel(CtrlSlider(panel, PANELMAIN_AMP_2622), 60); // half a notch: nothing yet
    Wheel(CtrlSlider(panel, PANELMAIN_AMP_2622), 60);
    const std::vector<RecordedEvent> expected = {
        {panel, PANELMAIN_D1, EVENT_MOUSE_WHEEL_SCROLL, MOUSE_WHEEL_SCROLL_UP},
        {panel, PANELMAIN_D1, EVENT_MOUSE_WHEEL_SCROLL, MOUSE_WHEEL_SCROLL_DOWN},
        {panel, PANELMAIN_D1, EVENT_MOUSE_WHEEL_SCROLL, MOUSE_WHEEL_SCROLL_DOWN},
        {panel, PANELMAIN_AMP_2622, EVENT_MOUSE_WHEEL_SCROLL, MOUSE_WHEEL_SCROLL_UP},
    };
    EXPECT_EQ(recorded, expected);
    // Wheel events only report: D1 keeps its loaded 0.5 and AMP_2622 its 1.2, leaving the program
    // to act on the direction.
    EXPECT_EQ(Value(panel, PANELMAIN_D1), 0.5f);
    EXPECT_EQ(Value(panel, PANELMAIN_AMP_2622), 1.2f);

    // A dimmed slide takes no wheel.
    recorded.clear();
    SetCtrlAttribute(panel, PANELMAIN_D1, ATTR_DIMMED, 1);
    Wheel(CtrlSlider(panel, PANELMAIN_D1), 120);
    EXPECT_TRUE(recorded.empty());
}

TEST_F(UserEvents, ListSelectionChangesAndEnterOrDoubleClickCommits) {
    for (const char *name : {"a", "b", "c"})
        InsertListItem(panel, PANELMAIN_LISTBOX, -1, name, 0);
    QListWidget *list = CtrlList(panel, PANELMAIN_LISTBOX);
    // Trace of the events: the click on the third item selects index 2 (a change), Up moves to
    // index 1 (a change), Return commits, a click on the item already current raises nothing, and
    // the double-click commits again, four events in all.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(2)).center());
    int index = -1;
    GetCtrlIndex(panel, PANELMAIN_LISTBOX, &index);
    EXPECT_EQ(index, 2);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second); // already current
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    // Neither a click below the items nor a Ctrl-click takes the selection away.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(second.x(), list->viewport()->height() - 2));
    EXPECT_TRUE(list->item(1)->isSelected());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, second);
    EXPECT_TRUE(list->item(1)->isSelected());
    const Pairs expected = {{PANELMAIN_LISTBOX, EVENT_VAL_CHANGED},
                            {PANELMAIN_LISTBOX, EVENT_VAL_CHANGED},
                            {PANELMAIN_LISTBOX, EVENT_COMMIT},
                            {PANELMAIN_LISTBOX, EVENT_COMMIT}};
    EXPECT_EQ(RecordedPairs(), expected);
}

TEST_F(UserEvents, ClosingTheWindowCommitsQuitAndKeepsTheWindow) {
    QWidget *window = PanelWindow(panel);
    // The close request is ignored, so close returns false and the window stays shown; instead the
    // panel's close control, CMDQUIT, gets a commit as if the user had pressed it.
    EXPECT_FALSE(window->close()); // the close is refused: the quit decides
    EXPECT_EQ(RecordedPairs(), (Pairs{{PANELMAIN_CMDQUIT, EVENT_COMMIT}}));
    EXPECT_TRUE(window->isVisible());
}

// Tab walks the panel as it is laid out: the groups left to right, a row of
// them at a time, and inside a group top to bottom (side by side: left first).
// A slide is two stops, its slider and its display; read-only texts are none.
TEST_F(UserEvents, TabFollowsTheLayout) {
    QWidget *window = PanelWindow(panel);
    // Focus may sit in a child widget, such as a slide's slider or its display, so the walk climbs
    // parents to the first widget carrying a controlId; 0 means none was found below the window.
    const auto focusedControl = [window] {
        for (QWidget *w = window->focusWidget(); w && w != window; w = w->parentWidget())
            if (w->property("controlId").isValid()) return w->property("controlId").toInt();
        return 0;
    };
    ASSERT_EQ(SetActiveCtrl(panel, PANELMAIN_PRBS_RESET_2), 0);
    std::vector<int> visited = {focusedControl()};
    // Sixty presses bound the walk if the focus never comes back to the first control; coming back
    // ends it.
    for (int presses = 0; presses < 60; ++presses) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        const int now = focusedControl();
        if (now == PANELMAIN_PRBS_RESET_2) break;
        // Repeats in a row are dropped, so a slide's two stops count once and a press that does
        // not move the focus adds nothing.
        if (now != visited.back()) visited.push_back(now);
    }
    const std::vector<int> expected = {
        // top left, top middle, top right
        PANELMAIN_PRBS_RESET_2, PANELMAIN_EXT_CLK, PANELMAIN_INT_VCO, PANELMAIN_VCO_SEL,
        PANELMAIN_LISTBOX, PANELMAIN_ADD_EDIT_FREQUENCY, PANELMAIN_PROGRAM, PANELMAIN_DELBUT,
        PANELMAIN_2622_ON_OFF, PANELMAIN_D1, PANELMAIN_D2, PANELMAIN_C1, PANELMAIN_C2,
        PANELMAIN_AMP_2622,
        // bottom left, bottom middle, bottom right
        PANELMAIN_CHECKBOX_1, PANELMAIN_DIV_RING, PANELMAIN_CHECKBOX_2, PANELMAIN_CHECKBOX_3,
        PANELMAIN_2633_ON_OFF, PANELMAIN_PHS3_2633, PANELMAIN_AMP1_2633, PANELMAIN_2611_ON_OFF,
        PANELMAIN_PHS4_2611,
        // the strip at the bottom
        PANELMAIN_PRBS_SEL};
    EXPECT_EQ(visited, expected);
    EXPECT_TRUE(recorded.empty()); // moving the focus is no event
}

TEST_F(UserEvents, ProgramSetsRaiseNothing) {
    // Every change here comes from the program, including a value above the coercion test's 1.7
    // top, a dimmed and a hidden control, list edits that move or delete the current item, and a
    // focus change; none may raise an event.
    SetCtrlVal(panel, PANELMAIN_D1, 1.0);
    SetCtrlVal(panel, PANELMAIN_AMP_2622, 5.0);
    SetCtrlVal(panel, PANELMAIN_EXT_CLK, 1);
    SetCtrlVal(panel, PANELMAIN_DIV_RING, 100);
    SetCtrlIndex(panel, PANELMAIN_PRBS_SEL, 0);
    SetCtrlVal(panel, PANELMAIN_NOTIFY_USER, "USB CONNECTED");
    SetCtrlVal(panel, PANELMAIN_ADD_EDIT_FREQUENCY, "10G");
    // The colour is 0xRRGGBB: 0x008000 is red 0, green 0x80, blue 0, which the check below reads
    // back from the edit's text colour.
    SetCtrlAttribute(panel, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, 0x008000);
    SetCtrlAttribute(panel, PANELMAIN_C1, ATTR_DIMMED, 1);
    SetCtrlAttribute(panel, PANELMAIN_VCO_SEL, ATTR_VISIBLE, 0);
    for (const char *name : {"a", "b", "c"})
        InsertListItem(panel, PANELMAIN_LISTBOX, -1, name, 0);
    InsertListItem(panel, PANELMAIN_LISTBOX, 0, "first", 0);
    SetCtrlIndex(panel, PANELMAIN_LISTBOX, 2);
    // Index 2 is the current item just set, and deleting it still raises no change event.
    DeleteListItem(panel, PANELMAIN_LISTBOX, 2, 1);
    SetActiveCtrl(panel, PANELMAIN_LISTBOX);
    EXPECT_TRUE(recorded.empty());

    int v = 0;
    // The reads below confirm that the silent sets took effect.
    GetCtrlVal(panel, PANELMAIN_DIV_RING, &v);
    EXPECT_EQ(v, 100);
    GetCtrlAttribute(panel, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, &v);
    EXPECT_EQ(v, 0x008000);
    EXPECT_EQ(CtrlWidget(panel, PANELMAIN_NOTIFY_USER)->palette().color(QPalette::Text),
              QColor(0x00, 0x80, 0x00));
    EXPECT_FALSE(CtrlSlider(panel, PANELMAIN_C1)->isEnabled());
    EXPECT_FALSE(CtrlWidget(panel, PANELMAIN_VCO_SEL)->isVisible());
    EXPECT_EQ(GetActiveCtrl(panel), PANELMAIN_LISTBOX);
}

// ---- values ----------------------------------------------------------------

using Values = MainPanelTest;

TEST_F(Values, SlideKeepsEveryBitAndShowsFourDecimals) {
    // A set value keeps all its float bits rather than snapping to a slider position, while the
    // display rounds: 0.123456 reads back as float(0.123456) but shows 0.1235, and 2.999999 shows
    // 3.0000.
    for (double set : {0.123456, 1.65, 3.0, 0.000224, 2.999999}) {
        SetCtrlVal(panel, PANELMAIN_D1, set);
        EXPECT_EQ(Value(panel, PANELMAIN_D1), static_cast<float>(set));
        EXPECT_EQ(CtrlDisplay(panel, PANELMAIN_D1)->text().toStdString(),
                  QString::number(set, 'f', 4).toStdString());
    }
    SetCtrlVal(panel, PANELMAIN_D1, 1); // an int sets a slide as well
    EXPECT_EQ(Value(panel, PANELMAIN_D1), 1.0f);
}

TEST_F(Values, WrongTypesAndUnknownsAreRefused) {
    int i = 0;
    float f = 0;
    char text[8];
    // Each value call checks the pointer or value type against the control's kind: a slide takes
    // only float, a check box only int, and text is refused by a slide both ways. Control 99 and a
    // handle 100 above the real one are unknown, a null destination is refused, and 12345 is no
    // attribute.
    EXPECT_EQ(GetCtrlVal(panel, PANELMAIN_D1, &i), UIE_WRONG_TYPE);
    EXPECT_EQ(GetCtrlVal(panel, PANELMAIN_EXT_CLK, &f), UIE_WRONG_TYPE);
    EXPECT_EQ(GetCtrlVal(panel, PANELMAIN_D1, text), UIE_WRONG_TYPE);
    EXPECT_EQ(SetCtrlVal(panel, PANELMAIN_D1, "1.0"), UIE_WRONG_TYPE);
    EXPECT_EQ(GetCtrlVal(panel, 99, &i), UIE_BAD_CONTROL);
    EXPECT_EQ(GetCtrlVal(panel + 100, PANELMAIN_D1, &f), UIE_BAD_PANEL);
    EXPECT_EQ(GetCtrlVal(panel, PANELMAIN_EXT_CLK, static_cast<int *>(nullptr)), UIE_NULL_ARGUMENT);
    EXPECT_EQ(SetCtrlAttribute(panel, PANELMAIN_D1, 12345, 1), UIE_BAD_ATTRIBUTE);
}

// The connection status strip is narrower than its longest text: every state
// must still be read whole, and a text that fits keeps the resource's size.
TEST_F(Values, EveryConnectionStatusIsShownWhole) {
    // The strip is read as a QLineEdit; any other widget kind fails here before a width is
    // measured.
    auto *edit = qobject_cast<QLineEdit *>(CtrlWidget(panel, PANELMAIN_NOTIFY_USER));
    ASSERT_NE(edit, nullptr);
    for (const char *text :
         {"USB CONNECTED - NO RESPONSE", "USB NOT CONNECTED", "USB IN USE", "USB CONNECTED"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(SetCtrlVal(panel, PANELMAIN_NOTIFY_USER, text), 0);
        // The frame and the edit's own margins take a few pixels at each side.
        EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance(QString(text)), edit->width() - 8);
    }
    EXPECT_EQ(edit->font().pointSizeF(), 11); // main.uir's size for the strip
}

TEST_F(Values, TextReadsStayInsideTheBuffer) {
    struct Case {
        const char *text;
        std::size_t size;
        const char *expected;
    };
    // The size counts the terminator: at most size-1 text bytes and a NUL are written, nothing
    // past size. Traced: size 8 gives the seven bytes of USB NOT; size 1 only the NUL. The last
    // text is seven bytes with a two-byte sequence at bytes five and six, so size 7 keeps six
    // bytes whole, and size 6 leaves room for five, which would split the pair, so four are kept.
    const Case cases[] = {
        {"USB NOT CONNECTED", 8, "USB NOT"}, {"USB NOT CONNECTED", 18, "USB NOT CONNECTED"},
        {"USB NOT CONNECTED", 1, ""},        {"10 G\xC3\xA9n", 7, "10 G\xC3\xA9"}, // fits whole
        {"10 G\xC3\xA9n", 6, "10 G"}, // no half of the two-byte character
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[32];
        // Filling with '#' shows afterwards exactly which bytes the call wrote.
        std::memset(buffer, '#', sizeof buffer);
        SetCtrlVal(panel, PANELMAIN_SELDRATE, c.text);
        ASSERT_EQ(GetCtrlValText(panel, PANELMAIN_SELDRATE, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected);
        for (std::size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << i;

        // Inserted at index 0 each time, so item 0 always holds this case's text; list labels
        // follow the same truncation rule.
        InsertListItem(panel, PANELMAIN_LISTBOX, 0, c.text, 0);
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(GetLabelFromIndexText(panel, PANELMAIN_LISTBOX, 0, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected);
        for (std::size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << i;
    }
    // A size of 0 writes nothing at all, not even a terminator, and still succeeds.
    char untouched = '#';
    EXPECT_EQ(GetCtrlValText(panel, PANELMAIN_SELDRATE, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

// A label is the program's bytes: read back exactly, whatever the encoding,
// and shown as UTF-8 where it is UTF-8, else as Windows-1252 (the names older
// settings files carry). Texts set on a string are shown the same way.
TEST_F(Values, ListLabelsComeBackByteForByteAndAreShownDecoded) {
    struct Case {
        std::string bytes;
        const char *shown; // UTF-8
        std::size_t size;  // of the buffer read into
        std::string read;
    };
    // e29 is 29 equal single bytes that are not valid UTF-8; a 30-byte buffer holds them all plus
    // the NUL, while shownE29 expects each of them shown as the same two-byte sequence.
    const std::string e29(29, '\xE9');
    std::string shownE29;
    for (int i = 0; i < 29; ++i)
        shownE29 += "\xC3\xA9";
    const Case cases[] = {
        {"D\xE9"
         "bit \xB5"
         "1",
         "D\xC3\xA9"
         "bit \xC2\xB5"
         "1",
         64,
         "D\xE9"
         "bit \xB5"
         "1"},
        {e29, shownE29.c_str(), 30, e29},
        {"ab\x80", "ab\xE2\x82\xAC", 64, "ab\x80"}, // a lone continuation byte
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 64, "\xC3\xA9t\xC3\xA9"}, // UTF-8
        {std::string(40, '\xB5'), nullptr, 30, std::string(29, '\xB5')}, // every byte a character
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        // Inserted at index 0, so item 0 is the one read and shown.
        ASSERT_EQ(InsertListItem(panel, PANELMAIN_LISTBOX, 0, c.bytes.c_str(), 0), 0);
        char buffer[64];
        // The read gives back the stored bytes, not the decoded text: the last case keeps 29 of
        // its 40 bytes in a 30-byte buffer, since in a label that is not UTF-8 every byte is a
        // whole character.
        ASSERT_EQ(GetLabelFromIndexText(panel, PANELMAIN_LISTBOX, 0, buffer, c.size), 0);
        EXPECT_EQ(std::string(buffer), c.read);
        // Only the read is checked where no shown text is given.
        if (!c.shown) continue;
        EXPECT_EQ(CtrlList(panel, PANELMAIN_LISTBOX)->item(0)->text(), QString::fromUtf8(c.shown));
        // The same bytes set on a string control must show the same decoded text as the list item.
        SetCtrlVal(panel, PANELMAIN_SELDRATE, c.bytes.c_str());
        EXPECT_EQ(static_cast<QLineEdit *>(CtrlWidget(panel, PANELMAIN_SELDRATE))->text(),
                  QString::fromUtf8(c.shown));
    }
}

// ---- list box --------------------------------------------------------------

struct ListCase {
    const char *name;
    int items;   // labels "0".."items-1"
    int current; // selected before the operation (-1: leave as loaded)
    char op;     // 'i' insert, 'd' delete
    // A position of -1 appends; count is used only by deletes.
    int position, count;
    std::vector<std::string> labels;
    // The current index expected afterwards; -1 means no item is current.
    int expectedCurrent;
};

// Reads each label with GetLabelFromIndex, which takes no size, into a 32-byte buffer, so it suits
// only the short labels these tests use.
std::vector<std::string> Labels(int panel) {
    int n = 0;
    GetNumListItems(panel, PANELMAIN_LISTBOX, &n);
    std::vector<std::string> labels;
    for (int i = 0; i < n; ++i) {
        char label[32];
        GetLabelFromIndex(panel, PANELMAIN_LISTBOX, i, label);
        labels.emplace_back(label);
    }
    return labels;
}

TEST_F(MainPanelTest, ListBoxKeepsACurrentItem) {
    // Traced from the table: inserting before current index 1 shifts it to 2 so the same item
    // stays current; deleting two items from index 1 with current 2 among them leaves 0 and 3 and
    // makes index 1, the item after the gap, current; deleting the only item leaves none, -1.
    const ListCase cases[] = {
        {"insert into empty", 0, -1, 'i', -1, 0, {"new"}, 0},
        {"append keeps current", 3, 1, 'i', -1, 0, {"0", "1", "2", "new"}, 1},
        {"insert before current", 3, 1, 'i', 0, 0, {"new", "0", "1", "2"}, 2},
        {"insert after current", 3, 0, 'i', 2, 0, {"0", "1", "new", "2"}, 0},
        {"delete current: next moves in", 3, 1, 'd', 1, 1, {"0", "2"}, 1},
        {"delete current last: new last", 3, 2, 'd', 2, 1, {"0", "1"}, 1},
        {"delete before current", 3, 2, 'd', 0, 1, {"1", "2"}, 1},
        {"delete after current", 3, 0, 'd', 2, 1, {"0", "1"}, 0},
        {"delete the only item", 1, 0, 'd', 0, 1, {}, -1},
        {"delete two with current", 4, 2, 'd', 1, 2, {"0", "3"}, 1},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A count of -1 deletes from the position to the end, so each case starts from an empty
        // list, whose index must be -1.
        DeleteListItem(panel, PANELMAIN_LISTBOX, 0, -1);
        int index = 99;
        GetCtrlIndex(panel, PANELMAIN_LISTBOX, &index);
        ASSERT_EQ(index, -1);
        for (int i = 0; i < c.items; ++i)
            InsertListItem(panel, PANELMAIN_LISTBOX, -1, std::to_string(i).c_str(), 0);
        // With -1 the list keeps whatever current item the appends gave it.
        if (c.current >= 0) SetCtrlIndex(panel, PANELMAIN_LISTBOX, c.current);
        if (c.op == 'i')
            ASSERT_EQ(InsertListItem(panel, PANELMAIN_LISTBOX, c.position, "new", 0), 0);
        else
            ASSERT_EQ(DeleteListItem(panel, PANELMAIN_LISTBOX, c.position, c.count), 0);
        EXPECT_EQ(Labels(panel), c.labels);
        GetCtrlIndex(panel, PANELMAIN_LISTBOX, &index);
        EXPECT_EQ(index, c.expectedCurrent);
        // What the user sees selected is the current item.
        QListWidget *list = CtrlList(panel, PANELMAIN_LISTBOX);
        // The widget's selection must follow the current index.
        if (index >= 0) {
            EXPECT_TRUE(list->item(index)->isSelected());
        }
    }
    // None of these program-side edits raised an event.
    EXPECT_TRUE(recorded.empty());
}

TEST_F(MainPanelTest, ListBoxRefusesPositionsOutOfRange) {
    InsertListItem(panel, PANELMAIN_LISTBOX, -1, "a", 0);
    char label[8];
    // With one item, position 5 is past the end and index 1 does not exist, so insert, delete,
    // select and read are refused, as is a list call on a slide; the last check shows every
    // refused call left the list as it was.
    EXPECT_EQ(InsertListItem(panel, PANELMAIN_LISTBOX, 5, "x", 0), UIE_BAD_INDEX);
    EXPECT_EQ(DeleteListItem(panel, PANELMAIN_LISTBOX, 1, 1), UIE_BAD_INDEX);
    EXPECT_EQ(SetCtrlIndex(panel, PANELMAIN_LISTBOX, 1), UIE_BAD_INDEX);
    EXPECT_EQ(GetLabelFromIndex(panel, PANELMAIN_LISTBOX, -1, label), UIE_BAD_INDEX);
    EXPECT_EQ(InsertListItem(panel, PANELMAIN_D1, 0, "x", 0), UIE_WRONG_TYPE);
    EXPECT_EQ(Labels(panel), std::vector<std::string>{"a"});
}

// ---- event loop, timer, popups -------------------------------------------------

using EventLoop = MainPanelTest;

// A timer tick is delivered only while RunUserInterface runs and timer callbacks are not
// suspended.
TEST_F(EventLoop, TimerTicksOnlyInsideTheRunningLoop) {
    FireTimer(panel, PANELMAIN_TIMER); // no loop yet
    EXPECT_TRUE(recorded.empty());

    // The zero-delay shot runs once the loop started by RunUserInterface handles events: one tick
    // goes through, the tick after SuspendTimerCallbacks is dropped, and the quit code 7 becomes
    // RunUserInterface's return.
    QTimer::singleShot(0, [this] {
        FireTimer(panel, PANELMAIN_TIMER);
        // TearDown resumes timer callbacks, so this suspension does not reach later tests.
        SuspendTimerCallbacks();
        FireTimer(panel, PANELMAIN_TIMER);
        QuitUserInterface(7);
    });
    EXPECT_EQ(RunUserInterface(), 7);
    EXPECT_EQ(RecordedPairs(), (Pairs{{PANELMAIN_TIMER, EVENT_TIMER_TICK}}));
    // After the loop returns its depth is back to 0.
    EXPECT_EQ(EventLoopDepth(), 0);
}

TEST_F(EventLoop, QuitEndsTheLoopAfterTheCallbackReturns) {
    bool callbackFinished = false;
    // QuitUserInterface only asks the loop to end: the callback still runs to its end inside the
    // loop, at depth 1, before RunUserInterface returns 0.
    QTimer::singleShot(0, [&] {
        QuitUserInterface(0);
        EXPECT_EQ(EventLoopDepth(), 1);
        callbackFinished = true;
    });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(callbackFinished);
    EXPECT_EQ(QuitUserInterface(0), 0); // no loop: nothing to end, nothing pending
}

TEST_F(EventLoop, MessagePopupIsModalAndReturnsWhenDismissed) {
    std::string title, text;
    // MessagePopup runs a modal loop of its own; the shot fires inside it, where the box is the
    // active modal widget. A timer fired there gives no tick, and accept dismisses the box so the
    // call returns 0.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        FireTimer(panel, PANELMAIN_TIMER); // no tick while the box is up
        box->accept();
    });
    EXPECT_EQ(MessagePopup("Restore Error", "Unable to find Restore File"), 0);
    EXPECT_EQ(title, "Restore Error");
    EXPECT_EQ(text, "Unable to find Restore File");
    EXPECT_TRUE(recorded.empty());
}

// A box stands centred on the window it belongs to, wherever that window is
// (and on the screen when no window is shown), for plain and two-button boxes,
// short and long texts alike; near the screen's edge it stays on the screen.
TEST_F(EventLoop, BoxesAreCentredOnTheirWindow) {
    DisplayPanel(panel);
    QWidget *window = PanelWindow(panel);
    const QRect room = window->screen()->availableGeometry();
    // Centres are computed in floating point so odd widths are not rounded before the comparison.
    const auto centreOf = [](const QRect &r) { return QPointF(r.x() + r.width() / 2.0, r.y() + r.height() / 2.0); };
    const auto distance = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    std::string longText;
    for (int i = 0; i < 60; ++i)
        longText += "a longer message ";
    // Three window positions, each with a one-button and a two-button box and a short and a long
    // text, make twelve boxes; each box's frame centre must lie within 3 pixels of the panel
    // frame's centre.
    for (const QPoint at : {QPoint(0, 0), QPoint(10, 300), QPoint(50, 120)}) {
        window->move(at);
        const QRect panelFrame = window->frameGeometry();
        for (const bool choice : {false, true}) {
            for (const std::string &text : {std::string("Unable to find Restore File"), longText}) {
                SCOPED_TRACE(::testing::Message() << at.x() << "," << at.y() << " choice " << choice
                                                  << " text " << text.size());
                const std::vector<SeenBox> boxes = BoxesDuring([&] {
                    if (choice)
                        ChoicePopup("Save Error", text.c_str(), "Retry", "Quit Without Saving");
                    else
                        MessagePopup("Restore Error", text.c_str());
                });
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_LE(distance(centreOf(boxes[0].frame), centreOf(panelFrame)), 3.0)
                    << boxes[0].frame.x() << "," << boxes[0].frame.y() << " "
                    << boxes[0].frame.width() << "x" << boxes[0].frame.height() << " on "
                    << panelFrame.x() << "," << panelFrame.y() << " " << panelFrame.width() << "x"
                    << panelFrame.height();
            }
        }
    }
    // Mostly off the screen: the box stays whole on it.
    window->move(room.right() - 100, room.bottom() - 50);
    std::vector<SeenBox> boxes = BoxesDuring([] { MessagePopup("Restore Error", "text"); });
    ASSERT_EQ(boxes.size(), 1u);
    // The whole frame must lie inside the screen's available area, not only its centre.
    EXPECT_TRUE(room.contains(boxes[0].frame))
        << boxes[0].frame.x() << "," << boxes[0].frame.y() << " " << boxes[0].frame.width() << "x"
        << boxes[0].frame.height() << " in " << room.width() << "x" << room.height();

    // No window shown: the screen's centre.
    window->hide();
    boxes = BoxesDuring([] { MessagePopup("Restore Error", "text"); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_LE(distance(centreOf(boxes[0].frame), centreOf(room)), 3.0);
}

// ---- loading -------------------------------------------------------------------

TEST(LoadPanel, BadResourcesGiveNegativeHandlesAndNoWindow) {
    // Each file breaks loading another way: cut-off JSON, an unknown control kind, and two
    // controls sharing id 2; a missing path, panel id 77 absent from main.uir and a null path are
    // refused as well.
    QTemporaryDir dir;
    const std::string broken = dir.filePath("broken.uir").toStdString();
    std::ofstream(broken) << "{ \"panels\": [ { \"id\": 1, ";
    const std::string wrongKind = dir.filePath("kind.uir").toStdString();
    std::ofstream(wrongKind) << R"({"panels": [{"id": 1, "width": 10, "height": 10, "controls":
        [{"id": 2, "constant": "X", "kind": "knob", "rect": [0, 0, 1, 1]}]}]})";
    const std::string duplicate = dir.filePath("dup.uir").toStdString();
    std::ofstream(duplicate) << R"({"panels": [{"id": 1, "width": 10, "height": 10, "controls": [
        {"id": 2, "constant": "X", "kind": "textmsg", "rect": [0, 0, 1, 1]},
        {"id": 2, "constant": "Y", "kind": "textmsg", "rect": [0, 0, 1, 1]}]}]})";

    const auto windowsBefore = QApplication::topLevelWidgets().size();
    EXPECT_LT(LoadPanel(0, "no-such-file.uir", PANELMAIN), 0);
    EXPECT_LT(LoadPanel(0, dir.filePath("absent.uir").toUtf8().constData(), PANELMAIN), 0);
    EXPECT_LT(LoadPanel(0, broken.c_str(), PANELMAIN), 0);
    EXPECT_LT(LoadPanel(0, wrongKind.c_str(), PANELMAIN), 0);
    EXPECT_LT(LoadPanel(0, duplicate.c_str(), PANELMAIN), 0);
    EXPECT_LT(LoadPanel(0, "main.uir", 77), 0); // no such panel in the resource
    EXPECT_LT(LoadPanel(0, nullptr, PANELMAIN), 0);
    // A failed load leaves no top-level window behind.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
}

// One rule of the resource broken at a time, beside the small panel it varies,
// which loads (as do the entries that rely on a rule's default).
TEST(LoadPanel, EachBrokenRuleRejectsThePanel) {
    const std::string text = R"({"id": 2, "constant": "X", "kind": "textmsg", "rect": [0,0,1,1]})";
    // The slide, ring and timer fragments leave their objects open, so each case adds its own
    // fields and the closing brace.
    const std::string slide = R"({"id": 2, "constant": "S", "kind": "slide", "rect": [0,0,1,1], )";
    const std::string ring = R"({"id": 2, "constant": "R", "kind": "ring", "rect": [0,0,1,1], )";
    const std::string timer = R"({"id": 2, "constant": "T", "kind": "timer")";
    struct Case {
        const char *what;
        std::string panelEntries, controls;
        bool loads;
    };
    const Case cases[] = {
        {"the base", "", text, true},
        {"close control named", R"(, "closeControl": "X")", text, true},
        {"timer has no place", "", timer + R"(, "interval": 0.5})", true},
        {"ring shows its first item", "", ring + R"("items": [["a", 1], ["b", 2]]})", true},
        {"close control unknown", R"(, "closeControl": "Y")", text, false},
        {"no controls", "", "", false},
        {"id zero", "", R"({"id": 0, "constant": "X", "kind": "textmsg", "rect": [0,0,1,1]})",
         false},
        {"constant not text", "",
         R"({"id": 2, "constant": 5, "kind": "textmsg", "rect": [0,0,1,1]})", false},
        {"three-number rect", "",
         R"({"id": 2, "constant": "X", "kind": "textmsg", "rect": [0,0,1]})", false},
        {"slide without increment", "", slide + R"("min": 0, "max": 1})", false},
        {"slide of no width", "", slide + R"("min": 1, "max": 1, "increment": 0.1})", false},
        {"slide of no increment", "", slide + R"("min": 0, "max": 1, "increment": 0})", false},
        {"ring without items", "", ring + R"("items": []})", false},
        {"ring item without value", "", ring + R"("items": [["a"]]})", false},
        {"ring value as text", "", ring + R"("items": [["a", "1"]]})", false},
        {"ring default not an item", "", ring + R"("items": [["a", 1]], "default": 3})", false},
        {"timer without interval", "", timer + "}", false},
        {"timer of no interval", "", timer + R"(, "interval": 0})", false},
        // Numbers past their ranges: believed, each would be undefined behaviour
        // or a program at a standstill.
        {"slide of 1e12 positions", "", slide + R"("min": 0, "max": 1, "increment": 1e-12})",
         false},
        {"slide range past a float", "", slide + R"("min": -1e300, "max": 1e300, "increment": 1})",
         false},
        {"slide default past a float", "",
         slide + R"("min": 0, "max": 1, "increment": 0.1, "default": 1e300})", false},
        {"rect past an int", "",
         R"({"id": 2, "constant": "X", "kind": "textmsg", "rect": [0,0,2147483647,1]})", false},
        {"negative rect", "",
         R"({"id": 2, "constant": "X", "kind": "textmsg", "rect": [-5,0,1,1]})", false},
        {"panel past an int", R"(, "width": 1e12)", text, false},
        {"id past an int", "",
         R"({"id": 1e12, "constant": "X", "kind": "textmsg", "rect": [0,0,1,1]})", false},
        {"ring value past an int", "", ring + R"("items": [["a", 1e12]]})", false},
        {"ring value not whole", "", ring + R"("items": [["a", 1.5]]})", false},
        {"timer every nanosecond", "", timer + R"(, "interval": 1e-9})", false},
        {"timer every 30,000 years", "", timer + R"(, "interval": 1e12})", false},
        {"display width past an int", "",
         slide + R"("min": 0, "max": 1, "increment": 0.1, "displayWidth": 1e12})", false},
        {"string of no length", "",
         R"({"id": 2, "constant": "S", "kind": "string", "rect": [0,0,1,1], "maxLength": 0})",
         false},
        {"font of 1e300 points", "",
         R"({"id": 2, "constant": "X", "kind": "textmsg", "rect": [0,0,1,1], "font": {"size": 1e300}})",
         false},
        {"colour not #RRGGBB", "",
         R"({"id": 2, "constant": "X", "kind": "textmsg", "rect": [0,0,1,1], "color": "red"})",
         false},
    };
    QTemporaryDir dir;
    const std::string path = dir.filePath("case.uir").toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For the base case the file reads {"panels": [{"id": 1, "width": 10, "height": 10,
        // "controls": [ then the text control, then ]}]}; panelEntries go straight after the
        // height.
        std::ofstream(path) << R"({"panels": [{"id": 1, "width": 10, "height": 10)"
                            << c.panelEntries << R"(, "controls": [)" << c.controls << "]}]}";
        // Stderr is captured so the lines the loader writes can be counted.
        testing::internal::CaptureStderr();
        const int panel = LoadPanel(0, path.c_str(), 1);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(panel >= 0, c.loads);
        // A refusal says why, in one line.
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), c.loads ? 0 : 1) << told;
        if (panel >= 0) DiscardPanel(panel);
    }
}

TEST(LoadPanel, MissingCallbackNamesAreReportedOnceEach) {
    static constexpr CallbackBinding onlyQuit[] = {
        {"QuitAll", [](int, int, int, void *, int, int) { return 0; }}};
    // Only QuitAll is bound; this table stays in place until the next SetCallbackTable, which the
    // fixture's SetUp makes.
    SetCallbackTable(onlyQuit);
    testing::internal::CaptureStderr();
    int panel = LoadPanel(0, "main.uir", PANELMAIN);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(panel, 0);
    CtrlDescription d;
    DescribeCtrl(panel, PANELMAIN_D1, &d);
    EXPECT_FALSE(d.bound);
    // RecordingCallbacks names twelve callbacks; with QuitAll bound, the other eleven are reported
    // one line each, and CB_DAC appears exactly once, its first and last occurrence being the
    // same.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 11); // the names other than QuitAll
    EXPECT_NE(err.find("CB_DAC"), std::string::npos);
    EXPECT_EQ(err.find("CB_DAC"), err.rfind("CB_DAC"));
    // A user's action on an unbound control is harmless.
    QTest::mouseClick(CtrlWidget(panel, PANELMAIN_PRBS_RESET_2), Qt::LeftButton);
    // After DiscardPanel the handle has no window, and a second discard is refused as a bad panel.
    DiscardPanel(panel);
    EXPECT_EQ(PanelWindow(panel), nullptr);
    EXPECT_EQ(DiscardPanel(panel), UIE_BAD_PANEL);
}

TEST(StrICmp, ComparesWithoutRegardToCase) {
    // Order follows the bytes after case folding, and a string that is a prefix of the other sorts
    // first: abcd comes after ABC, and ABC before abcd.
    EXPECT_EQ(StrICmp("ORVA_ZTX880Q", "orva_ztx880q"), 0);
    EXPECT_EQ(StrICmp("", ""), 0);
    EXPECT_LT(StrICmp("abc", "abd"), 0);
    EXPECT_GT(StrICmp("abcd", "ABC"), 0);
    EXPECT_LT(StrICmp("ABC", "abcd"), 0);
}

} // namespace
