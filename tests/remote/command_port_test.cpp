// The command port end to end in process: real TCP clients on the loopback,
// the panel and the simulated instrument behind it, on the simulated clock.
#include "remote_fixture.h"
#include "control/panel_view.h"
#include "control/presets.h"

#include "app/shell.h"
#include "control/analog.h"
#include "control/datarate.h"
#include "settings/settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace {

// ---- the user's hand, for comparison ------------------------------------------

// Near the left end, where a check box has its box.
void Click(int control) {
    // An ASSERT inside a void helper ends only the helper, not the test; the failure is still
    // recorded. The control must be a button, and it is clicked at x = 8, half way down.
    auto *button = qobject_cast<QAbstractButton *>(CtrlWidget(panelHandle, control));
    ASSERT_NE(button, nullptr) << control;
    // The empty braces mean no keyboard modifiers.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// An item picked from the ring's list.
void Pick(int control, int value) {
    QComboBox *ring = CtrlRing(panelHandle, control);
    ASSERT_NE(ring, nullptr) << control;
    // Looks the item up by its data value, not by its position, so cases give the value the ring
    // stands for.
    const int index = ring->findData(value);
    ASSERT_GE(index, 0) << value;
    ring->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so it is
    // emitted by hand to reach the panel's handler.
    Q_EMIT ring->activated(index);
}

// A value typed into a slide's display, then Enter.
void Type(int control, const char *value) {
    QDoubleSpinBox *display = CtrlDisplay(panelHandle, control);
    ASSERT_NE(display, nullptr) << control;
    // Focus and a full selection make the typed text replace the shown value rather than add to
    // it. Return then commits it.
    display->setFocus();
    display->selectAll();
    QTest::keyClicks(display, value);
    QTest::keyClick(display, Qt::Key_Return);
}

void TypeName(const char *name) {
    auto *edit = qobject_cast<QLineEdit *>(CtrlWidget(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY));
    ASSERT_NE(edit, nullptr);
    // The name is typed without Enter, so it stays in the edit, as a half-typed name would.
    edit->setFocus();
    QTest::keyClicks(edit, name);
}

// Two presets, "slow" (D1 1.0) and "fast" (D1 2.0), "fast" selected.
void AddTwoPresets() {
    // Sets the shown values directly and calls the Program button's commit handler. Each preset
    // stores the D1 shown at its add: "slow" 1.0, "fast" 2.0.
    SetShown(PANELMAIN_D1, 1.0);
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "slow");
    program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    SetShown(PANELMAIN_D1, 2.0);
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "fast");
    program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
}

// A full list; the instrument is left out of it, it only costs time here.
void FillPresetList(const std::string &prefix) {
    // With connected cleared, the adds make no instrument traffic. The earlier state is put back
    // afterwards. Names are the prefix plus the index, so all kMaxPresets names differ.
    const int was = connected;
    connected = 0;
    for (int i = 0; i < kMaxPresets; ++i) {
        SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, (prefix + std::to_string(i)).c_str());
        program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    }
    connected = was;
}

class CommandPortTest : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        // The panel is shown and pending events are handled before any test clicks or reads item
        // rectangles.
        DisplayPanel(panelHandle);
        QApplication::processEvents();
    }
};

// ---- commands act as the hand does ----------------------------------------------

TEST_F(CommandPortTest, EachCommandDoesWhatTheUsersHandDoes) {
    const struct {
        const char *line;
        std::function<void()> prepare; // on the panel before either
        std::function<void()> byHand;
    } cases[] = {
        {"ANAL:D1 1.65", {}, [] { Type(PANELMAIN_D1, "1.65"); }},
        {"ANAL:VBIAS 3.3", {}, [] { Type(PANELMAIN_VBIAS, "3.3"); }},
        {"ANAL:AMP_2622 1.3", {}, [] { Type(PANELMAIN_AMP_2622, "1.3"); }},
        {"ANAL:PHS4_2611 0.25", AddTwoPresets, [] { Type(PANELMAIN_PHS4_2611, "0.25"); }},
        {"OUTP:DATA1 ON", {}, [] { Click(PANELMAIN_2633_ON_OFF); }},
        {"OUTP:CLOC1 1", {}, [] { Click(PANELMAIN_2611_ON_OFF); }},
        {"OUTP:DATA2 ON", {}, [] { Click(PANELMAIN_2622_ON_OFF); }},
        {"OUTP:DATA2 OFF", [] { SetShown(PANELMAIN_2622_ON_OFF, 1); },
         [] { Click(PANELMAIN_2622_ON_OFF); }},
        {"CLOC:SOUR INT", {}, [] { Click(PANELMAIN_INT_VCO); }},
        {"CLOC:SOUR EXT", [] { SetShown(PANELMAIN_EXT_CLK, 1); },
         [] { Click(PANELMAIN_EXT_CLK); }},
        {"CLOC:SOUR INT;BAND 7",
         {},
         [] {
             Click(PANELMAIN_INT_VCO);
             Pick(PANELMAIN_VCO_SEL, 7);
         }},
        {"SYNC:DIV 100", {}, [] { Pick(PANELMAIN_DIV_RING, 100); }},
        {"SYNC:MODE EYE", {}, [] { Click(PANELMAIN_CHECKBOX_2); }},
        {"SYNC:MODE PATT", {}, [] { Click(PANELMAIN_CHECKBOX_3); }},
        {"SYNC:MODE RING", [] { SetShown(PANELMAIN_CHECKBOX_1, 0); },
         [] { Click(PANELMAIN_CHECKBOX_1); }},
        {"PRBS:PATT 7", {}, [] { Pick(PANELMAIN_PRBS_SEL, 1); }},
        {"PRBS:RES", {}, [] { Click(PANELMAIN_PRBS_RESET_2); }},
        {"PRES:ADD \"fast\"",
         {},
         [] {
             TypeName("fast");
             Click(PANELMAIN_PROGRAM);
         }},
        {"PRES:SEL 1", AddTwoPresets,
         [] {
             QListWidget *list = CtrlList(panelHandle, PANELMAIN_LISTBOX);
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               list->visualItemRect(list->item(0)).center());
         }},
        {"PRES:DEL", AddTwoPresets, [] { Click(PANELMAIN_DELBUT); }},
    };
    // Each case runs twice from restart: once by hand, once through the port. After the shared
    // preparation, clearTraces makes the snapshot hold only that one action, so the two results
    // can be compared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        restart();
        if (c.prepare) c.prepare();
        clearTraces();
        c.byHand();
        const std::string byHand = snapshot();

        restart();
        if (c.prepare) c.prepare();
        clearTraces();
        const std::string before = snapshot();
        TestClient client(port());
        client.tell(c.line);
        EXPECT_EQ(client.nextError(), "0,\"No error\"");
        // Without this check, a case where neither the hand nor the command changed anything would
        // pass on equality alone.
        EXPECT_NE(snapshot(), before);
        EXPECT_EQ(snapshot(), byHand);
    }
}

TEST_F(CommandPortTest, SetsReachTheInstrumentAndTheCurrentPreset) {
    AddTwoPresets();
    TestClient client(port());
    client.tell("PRES:SEL 'slow'");
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(text(PANELMAIN_SELDRATE), "slow");

    clearTraces();
    // Semicolons chain commands under the same subsystem, and a leading colon goes back to the
    // root. Only preset 0, the selected one, takes the new values.
    client.tell("ANAL:D1 1.65;C1 3.3;:ANAL:AMP_2622 1.7;:OUTP:DATA2 ON");
    EXPECT_EQ(presets.values[COL_D1][0], 1.65f);
    EXPECT_EQ(presets.values[COL_C1][0], 3.3f);
    EXPECT_EQ(presets.values[COL_AMP_2622][0], 1.7f);
    EXPECT_EQ(presets.values[COL_D1][1], 2.0f); // the other preset keeps its own
    const sim::InstrumentView view = sim::world().view();
    // The instrument's DAC outputs must match within 1 mV.
    EXPECT_NEAR(view.dacVolts[0][3], 3.3 * 2047 / 4096, 1e-3);
    EXPECT_NEAR(view.dacVolts[1][2], 3.3 * 4095 / 4096, 1e-3);
    EXPECT_EQ(view.wiper[1], WiperStepFromVolts(1.7f));
    EXPECT_TRUE(view.output2622);
    // The first bus transaction after clearTraces must be exactly this one.
    EXPECT_EQ(bus().find("S C0 46 17 FF P"), 0u) << bus();

    client.tell("CLOC:SOUR INT;BAND 4;:SYNC:DIV 100;:PRBS:PATT 7;RES");
    const sim::InstrumentView after = sim::world().view();
    EXPECT_EQ(after.source, sim::InstrumentView::Source::Vco);
    EXPECT_EQ(after.band, 4);
    EXPECT_EQ(after.divideRatio, 100);
    EXPECT_EQ(after.prbsPattern, 7);
    EXPECT_GE(after.resetPulses, 2); // the new source restarts it, then the reset
}

// Every answer comes from what the panel shows, set directly here with SetShown. Preset selection
// counts from 1, so "fast", the second preset, answers 2.
TEST_F(CommandPortTest, QueriesAnswerFromThePanel) {
    AddTwoPresets();
    SetShown(PANELMAIN_D1, 2.5);
    SetShown(PANELMAIN_AMP_2622, 1.65);
    SetShown(PANELMAIN_PRBS_SEL, 1);
    SetShown(PANELMAIN_INT_VCO, 1);
    SetShown(PANELMAIN_VCO_SEL, 3);
    SetShown(PANELMAIN_REF_CLK_NOTIF, "1512MHz - 1718MHz");
    SetShown(PANELMAIN_DIV_RING, 100);
    SetShown(PANELMAIN_CHECKBOX_1, 0);
    SetShown(PANELMAIN_CHECKBOX_3, 1);
    SetShown(PANELMAIN_2611_ON_OFF, 1);
    SetShown(PANELMAIN_SERIAL_N, "ZTX880Q-0001");
    TestClient client(port());
    const std::string identity = "ORVA,ZTX880Q,ZTX880Q-0001," + std::string(ProgramVersion());
    const struct {
        const char *query;
        std::string answer;
    } cases[] = {
        {"ANAL:D1?", "2.5"},
        {"ANAL:AMP_2622?", "1.65"},
        {"ANAL:C2?", "0.5"},
        {"PRBS:PATT?", "7"},
        {"CLOC:SOUR?", "INT"},
        {"CLOC:BAND?", "3"},
        {"CLOC:REF?", "\"1512MHz - 1718MHz\""},
        {"SYNC:DIV?", "100"},
        {"SYNC:MODE?", "PATT"},
        {"OUTP:DATA1?;CLOC1?;DATA2?", "0;1;0"},
        {"SYST:CONN?", "1"},
        {"*IDN?", identity},
        {"PRES:CAT?", "\"slow\",\"fast\""},
        {"PRES:SEL?", "2"},
        {"*OPC?", "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(client.ask(c.query), c.answer) << c.query;

    // With no instrument connected, SYST:CONN? answers 0 and the serial field of the identity
    // becomes 0.
    connected = 0;
    EXPECT_EQ(client.ask("SYST:CONN?;*IDN?"), "0;ORVA,ZTX880Q,0," + std::string(ProgramVersion()));
}

TEST_F(CommandPortTest, AnswersBeforeAnySourceOrPresetIsChosen) {
    // With ring mode cleared and no source or preset chosen, the source and mode answer NONE, the
    // selection 0, the catalogue nothing and the reference an empty quoted string.
    SetShown(PANELMAIN_CHECKBOX_1, 0);
    TestClient client(port());
    EXPECT_EQ(client.ask("CLOC:SOUR?;:SYNC:MODE?;:PRES:SEL?;CAT?;:CLOC:REF?"), "NONE;NONE;0;;\"\"");
}

// ---- refusals change nothing ---------------------------------------------------------

TEST_F(CommandPortTest, RefusedCommandsChangeNothingAndSayWhy) {
    // Filled to kPresetNameMax + 1 'x' characters and then terminated, one character over the name
    // limit.
    char longName[kPresetNameMax + 2];
    std::fill(std::begin(longName), std::end(longName) - 1, 'x');
    longName[kPresetNameMax + 1] = '\0';
    const struct {
        std::string line;
        const char *error;
    } cases[] = {
        {"ANAL:D1 3.31", "-222,\"Data out of range\""},
        {"ANAL:D1 -0.001", "-222,\"Data out of range\""},
        {"ANAL:D1 1e999", "-222,\"Data out of range\""},
        {"ANAL:AMP_2622 0.49", "-222,\"Data out of range\""},
        {"ANAL:AMP_2622 1.71", "-222,\"Data out of range\""},
        {"CLOC:BAND 11", "-222,\"Data out of range\""},
        {"CLOC:BAND 0", "-222,\"Data out of range\""},
        {"CLOC:BAND 10.5", "-222,\"Data out of range\""}, // rounds to 11
        // The band ring is out of the hand's reach while the clock is external.
        {"CLOC:BAND 3", "-221,\"Settings conflict\""},
        {"CLOC:SOUR VCO", "-224,\"Illegal parameter value\""},
        {"SYNC:DIV 3", "-224,\"Illegal parameter value\""},
        {"SYNC:DIV 100.6", "-224,\"Illegal parameter value\""}, // rounds to 101
        {"SYNC:DIV 514", "-222,\"Data out of range\""},
        {"SYNC:DIV 0", "-222,\"Data out of range\""},
        {"SYNC:MODE FAST", "-224,\"Illegal parameter value\""},
        {"PRBS:PATT 9", "-224,\"Illegal parameter value\""},
        {"PRBS:PATT 16", "-222,\"Data out of range\""},
        {"PRBS:PATT 6", "-222,\"Data out of range\""},
        {"OUTP:DATA1 MAYBE", "-224,\"Illegal parameter value\""},
        {"ANAL:D1 3.3001", "-222,\"Data out of range\""},
        {"ANAL:D1 3301mV", "-222,\"Data out of range\""},
        {"ANAL:D1 1.5A", "-131,\"Invalid suffix\""},
        {"CLOC:BAND 4V", "-138,\"Suffix not allowed\""},
        {"*ESE 256", "-222,\"Data out of range\""},
        {"STAT:QUES:ENAB 32768", "-222,\"Data out of range\""},
        {"PRES:SEL 1", "-222,\"Data out of range\""},
        {"PRES:SEL \"slow\"", "-224,\"Illegal parameter value\""},
        {"PRES:DEL", "-221,\"Settings conflict\""},
        {"PRES:ADD \"" + std::string(longName) + "\"", "-223,\"Too much data\""},
        {"PRES:ADD \"\"", "-224,\"Illegal parameter value\""},
        {"PRES:ADD \" \t \"", "-224,\"Illegal parameter value\""},
        {"PRBS:PATT 7;BOGUS", "-113,\"Undefined header\""},
        {"PRBS:PATT 7;PATT \"7\"", "-104,\"Data type error\""},
    };
    // With the external clock shown, the band ring is not the hand's to set. The preset list is
    // empty, so PRES:SEL 1 and PRES:DEL have nothing to act on.
    SetShown(PANELMAIN_EXT_CLK, 1);
    TestClient client(port());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        clearTraces();
        const std::string before = snapshot();
        // Two error reads follow: the command's own error, then an empty queue. So each refusal
        // queues exactly one error, and the snapshot must not change.
        client.send(QByteArray::fromStdString(c.line + "\n"));
        EXPECT_EQ(client.nextError(), c.error);
        EXPECT_EQ(client.nextError(), "0,\"No error\"");
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(CommandPortTest, AnExecutionErrorRefusesOnlyItsOwnCommand) {
    TestClient client(port());
    // The out-of-range D1 is dropped alone. D2 is still set, and D1 still answers its starting
    // 0.5.
    EXPECT_EQ(client.ask("ANAL:D1 9;D2 1.5;D1?;D2?"), "0.5;1.5");
    EXPECT_EQ(client.nextError(), "-222,\"Data out of range\"");
}

TEST_F(CommandPortTest, TakesEachAnalogControlOverItsWholeRangeExactly) {
    const struct {
        const char *name;
        int control;
        const char *minimum, *maximum;
    } cases[] = {
        {"D1", PANELMAIN_D1, "0", "3.3"},
        {"D2", PANELMAIN_D2, "0", "3.3"},
        {"C1", PANELMAIN_C1, "0", "3.3"},
        {"C2", PANELMAIN_C2, "0", "3.3"},
        {"PHS3_2633", PANELMAIN_PHS3_2633, "0", "3.3"},
        {"PHS4_2611", PANELMAIN_PHS4_2611, "0", "3.3"},
        {"AMP1_2633", PANELMAIN_AMP1_2633, "0", "3.3"},
        {"AMP_2622", PANELMAIN_AMP_2622, "0.5", "1.7"},
        {"VBIAS", PANELMAIN_VBIAS, "0", "3.3"},
    };
    TestClient client(port());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The ends the panel's slide holds as given, so the two ranges agree.
        for (const char *end : {c.minimum, c.maximum}) {
            client.tell(std::string("ANAL:") + c.name + " " + end);
            // Compared exactly as floats, so the slide holds each end without rounding.
            EXPECT_EQ(value(c.control), std::stof(end));
            EXPECT_EQ(client.ask(std::string("ANAL:") + c.name + "?"), end);
        }
        EXPECT_EQ(client.nextError(), "0,\"No error\"");
    }
}

// ---- presets --------------------------------------------------------------------------

TEST_F(CommandPortTest, PresetsAreAddedSelectedAndDeletedAsByTheButtons) {
    TestClient client(port());
    TypeName("half typed"); // the user is typing a name meanwhile
    // Double quotes inside a double-quoted name are written doubled, and single quotes are also
    // accepted. The catalogue gives names back quoted the same way. The user's edit, its text and
    // its focus are left alone.
    client.tell("ANAL:D1 1.0;:PRES:ADD \"slow, \"\"quoted\"\"\"");
    client.tell("PRES:ADD 'fast'");
    EXPECT_EQ(client.ask("PRES:CAT?;SEL?"), "\"slow, \"\"quoted\"\"\",\"fast\";2");
    EXPECT_EQ(text(PANELMAIN_ADD_EDIT_FREQUENCY), "half typed");
    EXPECT_EQ(GetActiveCtrl(panelHandle), PANELMAIN_ADD_EDIT_FREQUENCY); // still typing there
    EXPECT_EQ(presets.last, 1);

    // A set edits the selected preset only.
    client.tell("ANAL:D1 2.0");
    EXPECT_EQ(presets.values[COL_D1][1], 2.0f);
    EXPECT_EQ(presets.values[COL_D1][0], 1.0f);

    clearTraces();
    // Inside single quotes, double quotes are taken as they stand.
    client.tell("PRES:SEL 'slow, \"quoted\"'");
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(value(PANELMAIN_D1), 1.0f);
    EXPECT_EQ(bus().find("S C0 46 14 D9 P"), 0u) << bus(); // D1 back to 1.0 V first

    // Deleting the second preset leaves the first, and the selection answers 1.
    client.tell("PRES:SEL 2;DEL");
    EXPECT_EQ(client.ask("PRES:CAT?;SEL?"), "\"slow, \"\"quoted\"\"\";1");
    EXPECT_EQ(client.nextError(), "0,\"No error\"");
}

// Bytes of the settings file a save writes now.
QByteArray SavedNow(TestClient &client, const QTemporaryDir &dir) {
    // The caller has made dir the current directory, so the save lands there. A missing file gives
    // a marker, so a comparison fails visibly instead of matching empty data.
    client.tell("SYST:SAVE");
    QFile file(dir.filePath(kSettingsFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not written)");
}

TEST_F(CommandPortTest, AScriptChoosesWhetherItsSetsEditAStoredPreset) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    // SYST:SAVE writes into the current directory, so the test moves into a temporary one and
    // moves back at the end.
    QDir::setCurrent(dir.path());
    TestClient client(port());
    AddTwoPresets();
    const QByteArray stored = SavedNow(client, dir);
    const auto table = presets.values;

    // A sweep that starts with *RST edits none of them, however it sets.
    for (const char *start : {"*RST", "PRES:SEL NONE", "PRES:SEL 0", "pres:select none"}) {
        client.tell("PRES:SEL 2");
        client.tell(start);
        EXPECT_EQ(client.ask("PRES:SEL?"), "0") << start;
        EXPECT_EQ(text(PANELMAIN_SELDRATE), "") << start;
        client.tell("ANAL:D2 3.1;D1 0.2;AMP_2622 MAX");
        EXPECT_EQ(value(PANELMAIN_D2), 3.1f) << start; // the set itself is done
        EXPECT_EQ(client.ask("PRES:CAT?"), "\"slow\",\"fast\"") << start;
        EXPECT_EQ(presets.values, table) << start;
        EXPECT_EQ(SavedNow(client, dir), stored) << start;
    }
    // Nothing selected, nothing to delete; an add selects the new preset.
    client.send("PRES:DEL\n");
    EXPECT_EQ(client.nextError(), "-221,\"Settings conflict\"");
    EXPECT_EQ(presets.last, 1);
    // An add with nothing selected stores what the panel shows, the D2 of 3.1 from the last sweep,
    // and selects the new preset as 3.
    client.tell("PRES:ADD 'swept'");
    EXPECT_EQ(client.ask("PRES:CAT?;SEL?"), "\"slow\",\"fast\",\"swept\";3");
    EXPECT_EQ(presets.values[COL_D2][2], 3.1f);
    // Selecting a preset again makes the sets edit it, as the panel does; so
    // does the user's click on the list.
    client.tell("PRES:SEL NONE");
    QListWidget *list = CtrlList(panelHandle, PANELMAIN_LISTBOX);
    ASSERT_NE(list, nullptr);
    // After PRES:SEL NONE the list shows no current row and no selection, as the user would see
    // it.
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(client.ask("PRES:SEL?"), "1");
    client.tell("ANAL:D2 1.5");
    EXPECT_EQ(presets.values[COL_D2][0], 1.5f);
    EXPECT_EQ(client.nextError(), "0,\"No error\"");
    QDir::setCurrent(previous);
}

TEST_F(CommandPortTest, AFullPresetListRefusesAnotherAdd) {
    FillPresetList("rate ");
    ASSERT_EQ(presets.last, kMaxPresets - 1);
    TestClient client(port());
    client.send("PRES:ADD \"one more\"\n");
    // A full list refuses the add as a settings conflict, and presets.last stays at the final
    // place.
    EXPECT_EQ(client.nextError(), "-221,\"Settings conflict\"");
    EXPECT_EQ(presets.last, kMaxPresets - 1);
}

TEST_F(CommandPortTest, SaveWritesTheSettingsFileNow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    TestClient client(port());
    // One line sets D1, adds a preset that takes it, and saves. The file must then hold the name
    // and D1 written to six decimals.
    client.tell("ANAL:D1 1.25;:PRES:ADD \"bench\";:SYST:SAVE");
    QFile file(dir.filePath(kSettingsFile));
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray content = file.readAll();
    // The directory is restored before the checks, so a failed open does not leave the later tests
    // in the temporary directory.
    QDir::setCurrent(previous);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(content.contains("bench")) << content.toStdString();
    EXPECT_TRUE(content.contains("1.250000")) << content.toStdString();
}

TEST_F(CommandPortTest, QuitClosesThePortBeforeTheSettingsAreWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    TestClient client(port());
    ASSERT_EQ(client.ask("*OPC?"), "1");
    // Called as the Quit button's commit. Afterwards the port is closed: its number reads -1 and
    // the client sees the server close it.
    QuitAll(panelHandle, PANELMAIN_CMDQUIT, EVENT_COMMIT, nullptr, 0, 0);
    QDir::setCurrent(previous);
    ResumeTimerCallbacks();
    EXPECT_EQ(CommandPortNumber(), -1);
    EXPECT_TRUE(client.closedByServer());
}

// ---- clients ------------------------------------------------------------------------------

TEST_F(CommandPortTest, EachClientHasItsOwnErrorQueue) {
    TestClient a(port());
    TestClient b(port());
    // a's unknown header is queued for a alone. b's range error is cleared by *CLS before b reads
    // its queue.
    a.send("BOGUS\n");
    b.send("ANAL:D1 7\n");
    EXPECT_EQ(a.nextError(), "-113,\"Undefined header\"");
    EXPECT_EQ(a.nextError(), "0,\"No error\"");
    b.send("*CLS\n");
    EXPECT_EQ(b.nextError(), "0,\"No error\"");
    // What one sets, the other sees.
    a.tell("PRBS:PATT 7");
    EXPECT_EQ(b.ask("PRBS:PATT?"), "7");
}

TEST_F(CommandPortTest, AClientLeavingMidLineRunsItsWholeLinesOnly) {
    TestClient stays(port());
    ASSERT_EQ(stays.ask("*OPC?"), "1");
    clearTraces();
    {
        // Pump waits until the server has taken the client in and then seen it go. The line ends
        // after the complete OUTP:DATA1 ON, and the unfinished "ANAL:D1 2." is dropped.
        TestClient leaves(port());
        ASSERT_TRUE(Pump([] { return CommandPortClients() == 2; }));
        leaves.send("OUTP:DATA1 ON\nANAL:D1 2.");
        leaves.socket().disconnectFromHost();
        ASSERT_TRUE(Pump([] { return CommandPortClients() == 1; }));
    }
    // As from "echo ... | nc": gone before it was even taken in.
    {
        TestClient hasty(port());
        // This client closes before the server has read it. Its first, complete line must still
        // run, and the second, which has no newline, must not. That makes the log's second "left
        // in the middle".
        hasty.send("OUTP:DATA2 ON\nOUTP:CLOC1 ON");
        hasty.socket().disconnectFromHost();
        ASSERT_TRUE(Pump([this] {
            const std::string l = log();
            std::size_t n = 0;
            for (std::size_t at = l.find("left in the middle"); at != std::string::npos;
                 at = l.find("left in the middle", at + 1))
                ++n;
            return n == 2 && CommandPortClients() == 1;
        })) << log();
    }
    EXPECT_EQ(intValue(PANELMAIN_2622_ON_OFF), 1);
    EXPECT_EQ(intValue(PANELMAIN_2611_ON_OFF), 0);
    EXPECT_EQ(intValue(PANELMAIN_2633_ON_OFF), 1);
    EXPECT_TRUE(sim::world().view().output2633);
    EXPECT_EQ(value(PANELMAIN_D1), 0.5f); // not 2, nor 2.5 as it may have gone on
    // D1 writes go to 0xC0, as the bus check in the preset test shows, so no transaction there
    // means no partial D1 ran.
    EXPECT_EQ(busTransactionsTo({0xC0}).size(), 0u);
    EXPECT_NE(log().find("left in the middle of a line"), std::string::npos) << log();
    EXPECT_EQ(stays.ask("ANAL:D1 2.5;D1?"), "2.5");
}

TEST_F(CommandPortTest, ANinthClientIsRefusedAndTheEightAreServed) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kMaxClients; ++i) {
        // Each client is confirmed served before the next one connects, so the ninth meets exactly
        // kMaxClients.
        clients.push_back(std::make_unique<TestClient>(port()));
        ASSERT_EQ(clients.back()->ask("*OPC?"), "1") << i;
    }
    TestClient ninth(port());
    EXPECT_TRUE(ninth.closedByServer());
    EXPECT_EQ(CommandPortClients(), kMaxClients);
    for (auto &c : clients)
        EXPECT_EQ(c->ask("SYST:CONN?"), "1");
    EXPECT_NE(log().find("refused: 8 clients already"), std::string::npos) << log();

    // A place that comes free is taken again.
    clients.pop_back();
    ASSERT_TRUE(Pump([] { return CommandPortClients() == kMaxClients - 1; }));
    TestClient next(port());
    EXPECT_EQ(next.ask("*OPC?"), "1");
}

TEST_F(CommandPortTest, LinesUpTo4KiBAreTakenLongerOnesDropped) {
    TestClient client(port());
    std::string longest = "*OPC?";
    // Padded with spaces to exactly kMaxLineBytes, the longest line accepted. A trailing carriage
    // return on top of it is accepted too.
    longest.resize(kMaxLineBytes, ' ');
    EXPECT_EQ(client.ask(longest), "1");
    EXPECT_EQ(client.ask(longest + "\r"), "1");

    // One byte more, whether it comes at once or in pieces: refused whole, and
    // nothing of it runs, even what follows the limit.
    std::string tooLong = "PRBS:PATT 7";
    tooLong.resize(kMaxLineBytes + 1, ' ');
    client.send(QByteArray::fromStdString(tooLong + "\n"));
    // Three times the limit, sent in 1000-byte pieces. Neither its leading PRBS:PATT 7 nor its
    // trailing *OPC? may run. Each over-long line queues one overrun error, and the pattern stays
    // at 15.
    const std::string huge = "PRBS:PATT 7;" + std::string(3 * kMaxLineBytes, ' ') + ";*OPC?\n";
    for (std::size_t at = 0; at < huge.size(); at += 1000)
        client.send(QByteArray::fromStdString(huge.substr(at, 1000)));
    EXPECT_EQ(client.ask("PRBS:PATT?"), "15");
    EXPECT_EQ(client.nextError(), "-363,\"Input buffer overrun\"");
    EXPECT_EQ(client.nextError(), "-363,\"Input buffer overrun\"");
    EXPECT_EQ(client.nextError(), "0,\"No error\"");
}

TEST_F(CommandPortTest, JunkIsAnErrorAndTheClientIsStillServed) {
    TestClient client(port());
    QByteArray junk;
    for (int i = 0; i < 4000; ++i)
        junk.append(static_cast<char>((i * 7919) & 0xFF));
    // All newlines are removed so the 4000 bytes arrive as one line, ended by the newline added
    // after.
    junk.replace('\n', "");
    junk += '\n';
    client.send(junk);
    // The explicit length 19 keeps the embedded NUL and the newline. Without it the array would
    // end at the NUL.
    client.send(QByteArray("PRBS:PATT 7\0;*OPC?\n", 19));
    // This gives three lines, and only the first holds bad bytes. The blank ones queue nothing, so
    // three invalid-character errors in all: junk, NUL line and this one.
    client.send("\xFF\xFE\r\n\n\r\n");
    EXPECT_EQ(client.ask("*OPC?"), "1");
    EXPECT_EQ(client.nextError(), "-101,\"Invalid character\"");
    EXPECT_EQ(client.nextError(), "-101,\"Invalid character\"");
    EXPECT_EQ(client.nextError(), "-101,\"Invalid character\"");
    EXPECT_EQ(client.nextError(), "0,\"No error\"");
    EXPECT_EQ(client.ask("PRBS:PATT?"), "15");
}

TEST_F(CommandPortTest, AClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
    // A list long enough that each catalogue is a few kilobytes.
    FillPresetList("a rate with a long name ");
    TestClient other(port());
    TestClient deaf(port());
    // Its side takes in no more than a little, then the system's buffers fill.
    deaf.socket().setReadBufferSize(1);
    deaf.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    ASSERT_TRUE(Pump([] { return CommandPortClients() == 2; }));
    // A few hundred kilobytes of answers, far more than the bounds let wait.
    deaf.send(QByteArray("PRES:CAT?\n").repeated(400));
    // While the program's clock stands still it is kept, however much waits
    // unread: a round or more of the port's housekeeping.
    QTimer rounds;
    rounds.setSingleShot(true);
    // 300 ms of real time, all with the simulated clock stopped.
    rounds.start(300);
    ASSERT_TRUE(Pump([&] { return !rounds.isActive(); }));
    EXPECT_EQ(CommandPortClients(), 2);
    // Then the clock goes on a second each turn of the event loop, which a
    // timer keeps turning.
    const std::uint64_t still = sim::now();
    QTimer turns;
    // A 1 ms timer keeps the event loop turning, and each Pump check advances the simulated clock
    // by one second.
    turns.start(1);
    const bool dropped = Pump([] {
        sim::advance(1'000'000'000);
        return CommandPortClients() == 1;
    });
    EXPECT_TRUE(dropped);
    // The drop must come only after more than kDeafClientSeconds of simulated time, and the other
    // client must still be served.
    EXPECT_GT(sim::now() - still, kDeafClientSeconds * 1'000'000'000ull); // not before its time
    EXPECT_NE(log().find("dropped: it does not read its answers"), std::string::npos) << log();
    EXPECT_EQ(other.ask("*OPC?"), "1");
}

TEST_F(CommandPortTest, APortInUseCannotBeOpened) {
    QTcpServer holder;
    // Port 0 lets the system pick a free loopback port, which holder then keeps, so opening the
    // command port on it must fail.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    std::string why;
    std::ostringstream log;
    // The failure returns false and fills why with the address and port. The port number then
    // reads -1.
    EXPECT_FALSE(OpenCommandPort("127.0.0.1", holder.serverPort(), log, &why));
    EXPECT_NE(why.find("cannot open the command port on 127.0.0.1:" +
                       std::to_string(holder.serverPort())),
              std::string::npos)
        << why;
    EXPECT_EQ(CommandPortNumber(), -1);
}

} // namespace
