// What SCPI client software expects of any instrument, end to end in process:
// the IEEE 488.2 common commands and status model, SCPI-1999's STATus and
// SYSTem:VERSion, numbers as scripts write them, errors for what the
// instrument could not do, and names that are always UTF-8.
#include "remote_fixture.h"
#include "control/panel_view.h"
#include "control/presets.h"

#include "control/analog.h"
#include "control/datarate.h"
#include "settings/settings.h"
#include "sim/board.h"
#include "sim/i2c_slave.h"
#include "sim/mcp4561_model.h"
#include "transport/lowlevel.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const std::string kNoError = "0,\"No error\"";

class StandardCommandsTest : public RemoteTest {};

TEST_F(StandardCommandsTest, AStartUpLineOfEveryDriverIsAnswered) {
    TestClient client(port());
    EXPECT_EQ(client.ask("*RST;*CLS;*OPC?"), "1");
    EXPECT_EQ(client.ask("*IDN?;*OPT?;:SYST:VERS?"), InstrumentIdentity() + ";0;1999.0");
    EXPECT_EQ(client.ask("*STB?;*ESR?;*TST?"), "0;0;0");
    EXPECT_EQ(client.nextError(), kNoError);
}

TEST_F(StandardCommandsTest, ErrorsAndOpcFeedTheEventStatusAndTheStatusByte) {
    TestClient client(port());
    const struct {
        const char *line;
        const char *answer;
    } steps[] = {
        {"*ESE?;*SRE?;*STB?;*ESR?", "0;0;16;0"},
        // Each error class sets its bit; the queue shows in bit 2 of the byte.
        {"BOGUS", nullptr},
        {"*ESR?;*STB?", "32;20"},
        {"ANAL:D1 9;*ESR?", "16"},
        {"*CLS;*STB?;*ESR?;:SYST:ERR?", "0;0;0,\"No error\""},
        // *OPC sets bit 0; enabled by *ESE it shows as ESB, and with *SRE as MSS.
        {"*OPC;*ESR?", "1"},
        {"*ESE 1;*SRE 32;*OPC;*STB?", "96"},
        {"*ESE?;*SRE?;*ESR?;*STB?", "1;32;1;16"},
        // Answers waiting before *STB? are MAV (bit 4).
        {"*OPC?;*STB?", "1;16"},
        // *SRE has no bit 6; the limits and defaults of the enables.
        {"*SRE 255;*SRE?;*SRE? MAX;*ESE MAX;*ESE?;*ESE DEF;*ESE?", "191;255;255;0"},
        {"*ESE 256;:SYST:ERR?", "-222,\"Data out of range\""},
        // *RST leaves the status registers alone.
        {"*SRE 4;*RST;*SRE?", "4"},
    };
    for (const auto &s : steps) {
        if (s.answer)
            EXPECT_EQ(client.ask(s.line), s.answer) << s.line;
        else
            client.send(QByteArray(s.line) + "\n");
    }
}

TEST_F(StandardCommandsTest, TheQuestionableRegisterFollowsTheConnection) {
    TestClient client(port());
    EXPECT_EQ(client.ask("STAT:QUES:COND?;EVEN?;:STAT:OPER:COND?;EVEN?"), "0;0;0;0");
    client.tell("STAT:QUES:ENAB 1536;*SRE 8");

    connected = 0; // as the monitor leaves it when the instrument has gone
    EXPECT_EQ(client.ask("STAT:QUES:COND?;*STB?"), "512;88"); // QUES, MAV, MSS
    EXPECT_EQ(client.ask("STAT:QUES?;QUES?"), "512;0");       // read once, then clear
    connected = 1;
    EXPECT_EQ(client.ask("STAT:QUES:COND?;*STB?"), "0;16");

    // A board without power: open, but its chips do not answer.
    for (sim::I2cSlave *chip : sim::world().board().slaves())
        chip->setAbsent(true);
    for (int i = 0; i < 4; ++i)
        CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(client.ask("STAT:QUES:COND?;EVEN?"), "1024;1024");

    // A condition that came and went between two commands is still an event.
    // The chips' return is the monitor's to find (it brings the instrument in
    // line then).
    for (sim::I2cSlave *chip : sim::world().board().slaves())
        chip->setAbsent(false);
    MonitorTick();
    ASSERT_EQ(client.ask("STAT:QUES:COND?"), "0");
    connected = 0;
    QTest::qWait(600); // the port's look at the condition, on its own
    connected = 1;
    EXPECT_EQ(client.ask("STAT:QUES:COND?;EVEN?"), "0;512");

    // STAT:PRES clears the enables, *CLS the events.
    EXPECT_EQ(client.ask("STAT:QUES:ENAB?;:STAT:PRES;QUES:ENAB?;:STAT:OPER:ENAB?"), "1536;0;0");
    EXPECT_EQ(client.nextError(), kNoError);
}

TEST_F(StandardCommandsTest, ResetPutsTheDocumentedStateAndKeepsPresetsAndTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    TestClient client(port());
    const std::string everything =
        "CLOC:SOUR?;BAND?;:SYNC:MODE?;DIV?;:PRBS:PATT?;:OUTP:DATA1?;CLOC1?;DATA2?;"
        ":ANAL:D1?;D2?;C1?;C2?;AMP_2622?;PHS3_2633?;AMP1_2633?;PHS4_2611?;VBIAS?";
    // What *RST promises: the external clock, and otherwise the state of a
    // freshly loaded panel (which has no clock source chosen yet).
    const std::string reset = "EXT;1;RING;254;15;0;0;0;0.5;0.5;0.5;0.5;1.2;0.5;0.5;0.5;3";
    EXPECT_EQ("NONE" + client.ask(everything).substr(4), "NONE" + reset.substr(3));

    client.tell("ANAL:D1 1.25;:PRES:ADD \"kept\"");
    client.tell("CLOC:SOUR INT;BAND 7;:SYNC:DIV 100;MODE EYE;:PRBS:PATT 7;"
                ":OUTP:DATA1 ON;CLOC1 ON;DATA2 ON;:ANAL:D1 2;D2 2;C1 2;C2 2;AMP_2622 1.6;"
                "PHS3_2633 2;AMP1_2633 2;PHS4_2611 2;VBIAS 2");
    const auto presetsBefore = presets.values;
    ASSERT_EQ(presets.values[COL_D1][0], 2.0f); // the sets edited the selected preset

    client.tell("*RST");
    EXPECT_EQ(client.nextError(), kNoError);
    EXPECT_EQ(client.ask(everything), reset);
    // The instrument holds it too.
    const sim::InstrumentView view = sim::world().view();
    EXPECT_EQ(view.source, sim::InstrumentView::Source::External);
    EXPECT_EQ(view.divideRatio, 254);
    EXPECT_EQ(view.prbsPattern, 15);
    EXPECT_FALSE(view.output2633 || view.output2611 || view.output2622);
    EXPECT_NEAR(view.dacVolts[0][3], 3.3 * DacCodeFromVolts(0.5f) / 4096, 1e-3);
    // The presets and their list stay, none is selected any more; no file
    // was written.
    EXPECT_EQ(presets.values, presetsBefore);
    EXPECT_EQ(client.ask("PRES:CAT?;SEL?"), "\"kept\";0");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(kSettingsFile)));
    QDir::setCurrent(previous);
}

TEST_F(StandardCommandsTest, SelfTestReadsEveryChipAndWritesNothing) {
    TestClient client(port());
    const sim::InstrumentView before = sim::world().view();
    clearTraces();
    EXPECT_EQ(client.ask("*TST?"), "0");
    EXPECT_EQ(sim::world().view().describe(), before.describe());
    // The probe's reads: one transaction per expander and DAC, two per potentiometer.
    EXPECT_EQ(busTransactionsTo({0xA0, 0xA2, 0xA6, 0xC1, 0xC3, 0x5C, 0x5E}).size(), 9u) << bus();

    sim::world().board().mcp4561(1).setAbsent(true);
    EXPECT_EQ(client.ask("*TST?"), "1");
    EXPECT_EQ(client.nextError(), "-330,\"Self-test failed\"");
    sim::world().board().mcp4561(1).setAbsent(false);

    connected = 0;
    EXPECT_EQ(client.ask("*TST?"), "1");
    EXPECT_EQ(client.nextError(), "-241,\"Hardware missing\"");
}

TEST_F(StandardCommandsTest, WithoutTheInstrumentWhatAReconnectWouldUndoIsRefused) {
    TestClient client(port());
    connected = 0;
    clearTraces();
    const std::string before = snapshot();
    for (const char *line :
         {"PRBS:PATT 7", "PRBS:RES", "OUTP:DATA1 ON", "OUTP:CLOC1 1", "OUTP:DATA2 ON"}) {
        client.send(QByteArray(line) + "\n");
        EXPECT_EQ(client.nextError(), "-241,\"Hardware missing\"") << line;
    }
    EXPECT_EQ(snapshot(), before);
    // Settings the reconnect applies still change the panel.
    client.tell("ANAL:D1 1.5;:SYNC:DIV 100");
    EXPECT_EQ(client.nextError(), kNoError);
    EXPECT_EQ(value(PANELMAIN_D1), 1.5f);
    // *RST does what it can and says what it could not.
    SetShown(PANELMAIN_2622_ON_OFF, 1);
    client.tell("*RST");
    EXPECT_EQ(client.nextError(), "-241,\"Hardware missing\"");
    EXPECT_EQ(client.ask("OUTP:DATA2?;:ANAL:D1?;:SYNC:DIV?"), "1;0.5;254");

    // The same while the board does not answer: its return reads them back too.
    connected = 1;
    for (sim::I2cSlave *chip : sim::world().board().slaves())
        chip->setAbsent(true);
    for (int i = 0; i < 4; ++i)
        CB_DAC(panelHandle, PANELMAIN_D1, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(client.ask("STAT:QUES:COND?"), "1024");
    client.send("OUTP:DATA1 ON\n");
    EXPECT_EQ(client.nextError(), "-241,\"Hardware missing\"");
    EXPECT_EQ(intValue(PANELMAIN_2633_ON_OFF), 0);
    // Answered again: the monitor's next tick finds it.
    for (sim::I2cSlave *chip : sim::world().board().slaves())
        chip->setAbsent(false);
    MonitorTick();
    EXPECT_EQ(client.ask("STAT:QUES:COND?"), "0");
}

TEST_F(StandardCommandsTest, BusWorkLostWithTheDeviceIsAHardwareError) {
    TestClient client(port());
    ASSERT_EQ(client.ask("*OPC?"), "1");
    sim::world().unplugBeforeCall(sim::world().instrumentId(), 3);
    client.tell("ANAL:D1 1.5");
    EXPECT_EQ(client.nextError(),
              "-240,\"Hardware error; a USB transfer to the instrument failed\"");
    EXPECT_EQ(client.nextError(), kNoError);
    EXPECT_EQ(client.ask("ANAL:D1?"), "1.5"); // the panel keeps it, as for a hand
}

// A write the chips refuse (the board's supply off, before any probe could
// tell) is -240 naming the chip, with the QUEStionable bit up at once; the
// panel keeps the value, and it reaches the instrument once the chips answer.
TEST_F(StandardCommandsTest, ARefusedWriteIsAHardwareErrorNamingTheChip) {
    TestClient client(port());
    ASSERT_EQ(client.ask("STAT:QUES:COND?"), "0");
    sim::world().board().setPowered(false);
    client.tell("ANAL:D1 1.0");
    EXPECT_EQ(client.nextError(), "-240,\"Hardware error; DAC 0 (C0h) did not acknowledge\"");
    EXPECT_EQ(client.nextError(), kNoError);
    EXPECT_EQ(client.ask("STAT:QUES:COND?;*STB?"), "1024;16");
    EXPECT_EQ(client.ask("ANAL:D1?"), "1");

    sim::world().board().setPowered(true);
    MonitorTick();
    EXPECT_EQ(client.ask("STAT:QUES:COND?"), "0");
    EXPECT_NEAR(sim::world().view().dacVolts[0][3], 3.3 * DacCodeFromVolts(1.0f) / 4096, 1e-6);
}

TEST_F(StandardCommandsTest, NumbersAreTakenAsScriptsWriteThem) {
    TestClient client(port());
    const struct {
        const char *line;
        const char *answer;
    } cases[] = {
        // A rounding error of the script's own lands on the limit.
        {"ANAL:D1 3.3000000000000003;D1?", "3.3"},
        {"ANAL:AMP_2622 1.7000000000000002;AMP_2622?", "1.7"},
        {"ANAL:AMP_2622 0.49999999999;AMP_2622?", "0.5"},
        // Units.
        {"ANAL:D1 1500mV;D1?", "1.5"},
        {"ANAL:D2 2.25 V;D2?", "2.25"},
        {"ANAL:C1 250MV;C1?", "0.25"},
        // Limits and defaults, set and asked for.
        {"ANAL:D1 MAX;D1?", "3.3"},
        {"ANAL:D1 MIN;D1?", "0"},
        {"ANAL:D1 DEF;D1?", "0.5"},
        {"ANAL:AMP_2622? MIN;AMP_2622? MAX;AMP_2622? DEF", "0.5;1.7;1.2"},
        {"SYNC:DIV? MIN;DIV? MAX;DIV? DEF", "2;512;254"},
        {"CLOC:BAND? MIN;BAND? MAX;:PRBS:PATT? MIN;PATT? MAX", "1;10;7;15"},
        {"SYNC:DIV MAX;DIV?;DIV 99.6;DIV?", "512;100"},
        {"PRBS:PATT 7.2;PATT?;PATT DEF;PATT?", "7;15"},
        {"CLOC:SOUR INT;BAND 4.4;BAND?;BAND MAX;BAND?", "4;10"},
        // Booleans: rounded, any nonzero is ON.
        {"OUTP:DATA1 2;DATA1?;DATA1 0.4;DATA1?;DATA1 -1;DATA1?", "1;0;1"},
        // Small values answer in NR3 with an upper-case E.
        {"ANAL:D1 0.0001;D1?", "1.0E-04"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(client.ask(c.line), c.answer) << c.line;
        EXPECT_EQ(client.nextError(), kNoError) << c.line;
    }
}

TEST_F(StandardCommandsTest, LegacyNamesAreAnsweredAsShownAndSelectableSo) {
    // A name as the Windows program wrote it (as a settings file loads it):
    // Windows-1252, not UTF-8.
    presets.Append("Caf\xE9 10 \x80/s", {});
    presets.Append("plain", {});
    ShowPresetList();
    char raw[kPresetNameMax + 1] = {};
    GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, 0, raw);
    ASSERT_EQ(std::string(raw), "Caf\xE9 10 \x80/s"); // kept byte for byte

    TestClient client(port());
    EXPECT_EQ(client.ask("PRES:CAT?;SEL?"), "\"Caf\xC3\xA9 10 \xE2\x82\xAC/s\",\"plain\";1");
    client.tell("PRES:SEL 2;SEL \"Caf\xC3\xA9 10 \xE2\x82\xAC/s\"");
    EXPECT_EQ(client.ask("PRES:SEL?"), "1");
    EXPECT_EQ(client.nextError(), kNoError);
}

} // namespace
