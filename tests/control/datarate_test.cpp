// The data-rate list: add, delete, select and apply presets.
#include "control/datarate.h"
#include "control/panel_view.h"
#include "control/settings_model.h"

#include "control/analog.h"
#include "control_fixture.h"
#include "tests/support/boxes.h"
#include "tests/support/ui_access.h"

#include <QLineEdit>
#include <QTest>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Paired by position with kPresetColumns: the control at index i is captured into column i, which
// is how the add test checks each value.
constexpr std::array<int, 9> kPresetControls{
    PANELMAIN_D1,        PANELMAIN_D2,        PANELMAIN_C1,
    PANELMAIN_C2,        PANELMAIN_PHS3_2633, PANELMAIN_PHS4_2611,
    PANELMAIN_AMP1_2633, PANELMAIN_AMP_2622,  PANELMAIN_VBIAS};
constexpr std::array<PresetColumn, 9> kPresetColumns{COL_D1,        COL_D2,        COL_C1,
                                                     COL_C2,        COL_PHS3_2633, COL_PHS4_2611,
                                                     COL_AMP1_2633, COL_AMP_2622,  COL_VBIAS};

class DataRateTest : public ControlTest {
  protected:
    // Types the name into the name box and commits the add button through program_frequency, the
    // same callback the delete button uses.
    static void add(const std::string &name) {
        SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, name.c_str());
        program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    }
    static void remove() {
        program_frequency(panelHandle, PANELMAIN_DELBUT, EVENT_COMMIT, nullptr, 0, 0);
    }
    // Sets the list position and then sends the list's value-changed event to edit_freq, as a user
    // selection would.
    static void select(int index) {
        SetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, index);
        edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
    }
    // Entries named "e0", "e1", ... whose D1 is 0.1, 0.2, ... (added while
    // disconnected, so the traces stay quiet).
    void addEntries(int count) {
        // The previous connected value is restored afterwards, whatever it was.
        const int was = connected;
        connected = 0;
        for (int k = 0; k < count; ++k) {
            SetShown(PANELMAIN_D1, 0.1 * (k + 1));
            add("e" + std::to_string(k));
        }
        connected = was;
        clearTraces();
    }
    static std::vector<std::string> labels() {
        int count = 0;
        GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &count);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            char label[64] = {};
            GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, i, label);
            out.emplace_back(label);
        }
        return out;
    }
    static int listIndex() {
        // Starts at -2 so a read that writes nothing stands apart from a real index.
        int index = -2;
        GetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, &index);
        return index;
    }
    static int resetPulses() { return sim::world().view().resetPulses; }
    // The D1 codes the bus carried (chip 0, channel D).
    static std::vector<int> d1Codes() {
        std::vector<int> codes;
        // Keeps four-byte writes to 0xC0 whose second byte is 0x46, and joins the low nibble of
        // the third byte with the fourth into a 12-bit code. For example, bytes 0x04 and 0xD9 give
        // 1241.
        for (const Transaction &t : busTransactionsTo({0xC0}))
            if (t.size() == 4 && t[1] == 0x46) codes.push_back((t[2] & 0x0F) << 8 | t[3]);
        return codes;
    }
};

TEST_F(DataRateTest, AddToAnEmptyTableCapturesAppliesAndSelectsTheEntry) {
    // Shows 0.6, 0.7 ... 1.4 on the nine preset controls, so each column's captured value can be
    // told apart.
    for (std::size_t i = 0; i < kPresetControls.size(); ++i)
        SetShown(kPresetControls[i], 0.6 + 0.1 * i);
    const int pulses = resetPulses();
    add("2.488 Gb/s");

    EXPECT_EQ(presets.last, 0);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(labels(), std::vector<std::string>{"2.488 Gb/s"});
    EXPECT_EQ(listIndex(), 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "2.488 Gb/s");
    for (std::size_t i = 0; i < kPresetColumns.size(); ++i)
        EXPECT_EQ(presets.values[kPresetColumns[i]][0], static_cast<float>(0.6 + 0.1 * i)) << i;
    EXPECT_EQ(presets.values[COL_AMP_2611][0], 0.0f); // panel-wide, not captured
    EXPECT_EQ(text(PANELMAIN_ADD_EDIT_FREQUENCY), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);

    // Applied: the new entry's values on the chips, then a generator reset.
    EXPECT_EQ(d1Codes(), std::vector<int>{DacCodeFromVolts(0.6f)});
    // Index 7 is AMP_2622, shown at 0.6 + 0.7 = 1.3, and its wiper must hold the step for that
    // voltage.
    EXPECT_EQ(sim::world().view().wiper[1], WiperStepFromVolts(static_cast<float>(0.6 + 0.7)));
    EXPECT_EQ(resetPulses(), pulses + 1);
}

TEST_F(DataRateTest, AddToANonEmptyTableReappliesThePreviousEntryThenSelectsTheNewOne) {
    // The second add captures D1 at 2.0 into slot 1. It first puts slot 0 back on the panel and
    // the chip, so only slot 0's code appears on the bus, and then selects slot 1.
    SetShown(PANELMAIN_D1, 1.0);
    add("first");
    SetShown(PANELMAIN_D1, 2.0); // a panel change no callback saw
    clearTraces();
    const int pulses = resetPulses();
    add("second");

    EXPECT_EQ(presets.values[COL_D1][1], 2.0f);
    EXPECT_EQ(presets.values[COL_D1][0], 1.0f);
    EXPECT_EQ(value(PANELMAIN_D1), 1.0f);         // the previous entry went back on
    // 1241 is the code whose 3.3 * code / 4096 is nearest 1.0 V, the same scale checked after a
    // reconnect.
    EXPECT_EQ(d1Codes(), std::vector<int>{1241}); // ... and to the chip
    EXPECT_EQ(resetPulses(), pulses + 1);
    EXPECT_EQ(presets.last, 1);
    EXPECT_EQ(presets.current, 1);
    EXPECT_EQ(listIndex(), 1);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "second");
}

TEST_F(DataRateTest, TheHundredthAddSucceedsAndTheNextIsRefused) {
    // Entries 0 to 98 come from addEntries, so the hundredth lands at index 99. The add after it
    // must leave the table, the name box, the focus and D1 as they were.
    addEntries(99);
    connected = 0;
    add("hundredth");
    EXPECT_EQ(presets.last, 99);
    EXPECT_EQ(presets.current, 99);
    EXPECT_EQ(labels().back(), "hundredth");

    SetShown(PANELMAIN_D1, 3.0);
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "one too many");
    SetActiveCtrl(panelHandle, PANELMAIN_D1);
    // Refused with a word: the limit, and that one must go first.
    const std::vector<SeenBox> boxes = BoxesDuring(
        [] { program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Add Data Rate");
    EXPECT_TRUE(boxes[0].text.contains("100 data rates")) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("Delete one")) << boxes[0].text.toStdString();
    EXPECT_EQ(presets.last, 99);
    EXPECT_EQ(presets.current, 99);
    EXPECT_EQ(labels().size(), 100u);
    EXPECT_EQ(text(PANELMAIN_ADD_EDIT_FREQUENCY), "one too many");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_D1);
    EXPECT_EQ(value(PANELMAIN_D1), 3.0f);
}

// An empty or all-blank name adds nothing and says a name is needed; the
// focus goes to the name box, and the instrument is not touched.
TEST_F(DataRateTest, AnAddWithoutANameIsRefusedWithAWord) {
    // One entry, e0, whose label and index each refused add must leave untouched.
    addEntries(1);
    for (const char *typed : {"", "   ", " \t ", "\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(typed)));
        SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, typed);
        clearTraces();
        const std::vector<SeenBox> boxes = BoxesDuring([] {
            // Clicking the real button goes through the panel's own event path rather than calling
            // the callback directly.
            QTest::mouseClick(CtrlWidget(panelHandle, PANELMAIN_PROGRAM), Qt::LeftButton);
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Add Data Rate");
        EXPECT_TRUE(boxes[0].text.startsWith("A data rate needs a name"))
            << boxes[0].text.toStdString();
        EXPECT_EQ(labels(), std::vector<std::string>{"e0"});
        EXPECT_EQ(presets.last, 0);
        EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_ADD_EDIT_FREQUENCY);
        EXPECT_EQ(bus(), "");
    }
    // A name with blanks around it is a name, kept as typed.
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, " x ");
    // The name box already holds " x ", so add sets the same text and commits it.
    EXPECT_TRUE(BoxesDuring([] { add(" x "); }).empty());
    EXPECT_EQ(labels(), (std::vector<std::string>{"e0", " x "}));
}

// Five entries e0 to e4. Deleting index 2 shifts e3 and e4 down and last drops from 4 to 3; the
// entry before the deleted one, index 1, becomes current and is applied.
TEST_F(DataRateTest, DeletingAMiddleEntryClosesTheGapAndAppliesTheOneBefore) {
    addEntries(5);
    select(2);
    clearTraces();
    remove();

    EXPECT_EQ(labels(), (std::vector<std::string>{"e0", "e1", "e3", "e4"}));
    EXPECT_EQ(presets.last, 3);
    EXPECT_EQ(presets.current, 1);
    EXPECT_EQ(listIndex(), 1);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "e1");
    const float expected[] = {0.1f, 0.2f, 0.4f, 0.5f, 0.5f}; // slot 4 keeps the old entry 4
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(presets.values[COL_D1][k], expected[k]) << k;
    EXPECT_EQ(value(PANELMAIN_D1), 0.2f);
    EXPECT_EQ(d1Codes(), std::vector<int>{DacCodeFromVolts(0.2f)});
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

// With no entry before index 0, the entry that moves into index 0 is selected and applied.
TEST_F(DataRateTest, DeletingTheFirstOfTwoSelectsAndAppliesTheOneThatMovesUp) {
    addEntries(2);
    select(0);
    clearTraces();
    remove();
    EXPECT_EQ(labels(), std::vector<std::string>{"e1"});
    EXPECT_EQ(presets.last, 0);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(listIndex(), 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "e1");
    EXPECT_EQ(presets.values[COL_D1][0], 0.2f);
    EXPECT_EQ(d1Codes(), std::vector<int>{DacCodeFromVolts(0.2f)});
}

// A last of -1 marks an empty table, and current goes back to 0. Nothing is applied because
// nothing is left.
TEST_F(DataRateTest, DeletingTheOnlyEntryEmptiesTheTableAndAppliesNothing) {
    addEntries(1);
    remove();
    EXPECT_TRUE(labels().empty());
    EXPECT_EQ(presets.last, -1);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);

    // Once more on the empty table: only the focus moves.
    SetActiveCtrl(panelHandle, PANELMAIN_D1);
    // Focus was moved away first, so this shows that the delete still moves it back to the
    // data-rate display.
    remove();
    EXPECT_EQ(presets.last, -1);
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

// The panel follows the selection at once. ReapplyOnConnect then sends the selected entry's D1
// once the flag is back at 1.
TEST_F(DataRateTest, SelectingWhileDisconnectedReachesTheInstrumentOnReconnect) {
    addEntries(3);
    connected = 0;
    select(1);
    EXPECT_EQ(presets.current, 1);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "e1");
    EXPECT_EQ(value(PANELMAIN_D1), 0.2f);
    EXPECT_EQ(bus(), "");

    connected = 1;
    ReapplyOnConnect();
    EXPECT_EQ(d1Codes(), std::vector<int>{DacCodeFromVolts(0.2f)});
    // The simulated DAC voltage is 3.3 * code / 4096, matched within 1 mV.
    EXPECT_NEAR(sim::world().view().dacVolts[0][3], 3.3 * DacCodeFromVolts(0.2f) / 4096, 1e-3);
}

TEST_F(DataRateTest, SelectingAnEmptyListOnlyResetsTheCurrentIndex) {
    // current and the shown name are set first, so the test can see that a commit on the empty
    // list resets current to 0 and leaves the name alone.
    presets.current = 5;
    SetShown(PANELMAIN_SELDRATE, "kept");
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "kept");
    EXPECT_EQ(bus(), "");
}

TEST_F(DataRateTest, PresetValuesOutsideTheRangesNeverReachTheChips) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Append followed by ShowPresetList gives a one-entry list. Its values are then overwritten
    // with out-of-range, NaN and infinite numbers before it is selected.
    presets.Append("from a damaged file", {});
    ShowPresetList();
    presets.values[COL_D1][0] = 7.5f;
    presets.values[COL_C1][0] = kNaN;
    presets.values[COL_VBIAS][0] = -2.0f;
    presets.values[COL_AMP_2622][0] = 9.0f;
    presets.values[COL_D2][0] = std::numeric_limits<float>::infinity();
    // Selecting applies the entry. Values of 7.5 and infinity end at 3.3, NaN and -2.0 at 0.0, and
    // 9.0 at 1.7, and the table is written back with these values.
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);

    // Each control coerced the value, and the coerced value is what the chip and
    // the table now hold.
    EXPECT_EQ(value(PANELMAIN_D1), 3.3f);
    EXPECT_EQ(value(PANELMAIN_C1), 0.0f);
    EXPECT_EQ(value(PANELMAIN_VBIAS), 0.0f);
    EXPECT_EQ(value(PANELMAIN_AMP_2622), 1.7f);
    EXPECT_EQ(value(PANELMAIN_D2), 3.3f);
    EXPECT_EQ(presets.values[COL_D1][0], 3.3f);
    EXPECT_EQ(presets.values[COL_C1][0], 0.0f);
    // A value of 3.3 V gives 4095, the largest 12-bit code.
    EXPECT_EQ(d1Codes(), std::vector<int>{4095});
    for (const Transaction &t : busTransactionsTo({0xC0, 0xC2})) {
        ASSERT_EQ(t.size(), 4u);
        // The code fills only the low nibble of the third byte, so the high nibble must read 0x10
        // in every write to either address.
        EXPECT_EQ(t[2] & 0xF0, 0x10) << "configuration bits must stay as the driver sets them";
    }
    EXPECT_EQ(sim::world().view().wiper[1], 124);
}

TEST_F(DataRateTest, OnlyCommitsAddOrDeleteAndSelectListensOnlyToTheList) {
    // Non-commit events on the add and delete buttons, a commit from a control other than the
    // list, and a wheel event on the list must all leave the table, the bus and the focus
    // unchanged.
    addEntries(2);
    SetActiveCtrl(panelHandle, PANELMAIN_D1);
    for (int control : {PANELMAIN_PROGRAM, PANELMAIN_DELBUT})
        for (int event : {EVENT_VAL_CHANGED, EVENT_MOUSE_WHEEL_SCROLL, EVENT_TIMER_TICK})
            program_frequency(panelHandle, control, event, nullptr, 0, 0);
    edit_freq(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_MOUSE_WHEEL_SCROLL, nullptr, 0, 0);
    EXPECT_EQ(presets.last, 1);
    EXPECT_EQ(bus(), "");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_D1);

    // A commit from neither button adds and deletes nothing, but still moves focus to the
    // data-rate display.
    program_frequency(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(presets.last, 1);
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_SELDRATE);
}

TEST_F(DataRateTest, TypedNamesLoseLineBreaksAndAreCutToTwentyNineBytes) {
    // CR and LF are removed before the cut, and 40 'x' bytes become 29.
    add("12.5 Gb/s\r\nsecond line");
    add(std::string(40, 'x'));
    EXPECT_EQ(labels(), (std::vector<std::string>{"12.5 Gb/ssecond line", std::string(29, 'x')}));
}

// The name box takes no more than a name keeps: 29 bytes, whole characters.
// What the user sees typed is what the list gets.
TEST_F(DataRateTest, TheNameBoxRefusesWhatANameWouldNotKeep) {
    // Each typed character is refused if it would push the UTF-8 length past 29. Fourteen é fill
    // 28 bytes and a fifteenth would need 30; 28 'a' leave room for 'x' but not for é.
    const QString e = QString::fromUtf8("\xC3\xA9");        // two bytes
    const QString euro = QString::fromUtf8("\xE2\x82\xAC"); // three bytes
    struct Case {
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        {e.repeated(29), e.repeated(14)},
        {QString(27, 'a') + e + "x", QString(27, 'a') + e},
        {QString(28, 'a') + e + "x", QString(28, 'a') + "x"},
        {QString(26, 'a') + euro + "bc", QString(26, 'a') + euro},
        {QString(40, 'x'), QString(29, 'x')},
    };
    auto *box = static_cast<QLineEdit *>(CtrlWidget(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case starts from an empty box and ends with a click on the add button, so each case
        // adds one entry whose label must equal what the box showed.
        SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "");
        box->setFocus();
        for (const QChar ch : c.typed) // key by key, as typed (keyClicks knows ASCII only)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        EXPECT_EQ(box->text(), c.shown);
        QTest::mouseClick(CtrlWidget(panelHandle, PANELMAIN_PROGRAM), Qt::LeftButton);
        EXPECT_EQ(labels().back(), c.shown.toStdString());
    }
}

struct NameCase {
    std::string typed;
    std::string name;
};

TEST(PresetNameFromText, CutsWholeCharactersAndDropsLineBreaks) {
    const std::string e = "\xC3\xA9";        // two bytes
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // Cuts never split a character: 28 'a' plus é is 30 bytes and becomes 28 'a'. Line breaks are
    // removed before counting, so 28 'a' followed by "\r\n\r\nbc" keeps only the 'b'.
    const NameCase cases[] = {
        {"", ""},
        {std::string(29, 'a'), std::string(29, 'a')},
        {std::string(30, 'a'), std::string(29, 'a')},
        {std::string(28, 'a') + e, std::string(28, 'a')},
        {std::string(27, 'a') + e, std::string(27, 'a') + e},
        {std::string(26, 'a') + euro + "b", std::string(26, 'a') + euro},
        {std::string(27, 'a') + euro, std::string(27, 'a')},
        {std::string(28, 'a') + euro, std::string(28, 'a')},
        {"a\rb\nc\r\n", "abc"},
        {std::string(28, 'a') + "\r\n\r\nbc", std::string(28, 'a') + "b"},
        {std::string(100, '\n'), ""},
    };
    for (const NameCase &c : cases) {
        char name[kPresetNameMax + 1];
        // Filling with '#' means the string check can pass only if PresetNameFromText writes its
        // own terminator.
        std::fill(std::begin(name), std::end(name), '#');
        const std::size_t length = PresetNameFromText(c.typed, name);
        EXPECT_EQ(std::string(name), c.name) << c.typed;
        // The returned length is the byte count of the kept name, not of the typed text.
        EXPECT_EQ(length, c.name.size()) << c.typed;
    }
}

} // namespace
