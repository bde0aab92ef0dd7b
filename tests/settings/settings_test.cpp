// The settings file through the panel: byte-exact files from the list, the
// preset table and the switches; loads back into them; damaged files; saves
// that fail; and the first run without a file.
#include "app/callbacks.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "app/shell.h"
#include "control/presets.h"
#include "settings/settings.h"
#include "tests/support/child_report.h"
#include "tests/support/program_run.h"
#include "tests/support/ui_access.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;
using Values = std::array<float, kPresetColumns>; // in PresetColumn order
using Switches = std::array<int, 3>;              // 2633, 2611, 2622
constexpr std::array<int, 3> kSwitches{PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF,
                                       PANELMAIN_2622_ON_OFF};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The value a float comes back as after the trip through six decimals.
float SixDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return std::strtof(text, nullptr);
}

std::string Record(const std::string &name, const Switches &s, const std::string &value = "1.5") {
    std::ostringstream out;
    out << name << "\nD1 " << value << "\nD2 " << value << "\nC1 " << value << "\nC2 " << value
        << "\nPHS3_2633 " << value << "\nAMP_2633_ON_OFF " << s[0] << "\nPHS4_2611 " << value
        << "\nAMP1_2633 " << value << "\nAMP_2611 " << value << "\nAMP_2611_ON_OFF " << s[1]
        << "\nAMP_2622 " << value << "\nAMP_2622_ON_OFF " << s[2] << "\nVBIAS " << value;
    return out.str();
}

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("settings.cfg").toStdString();
        SetCallbackTable(ProgramCallbacks());
        LoadFreshPanel();
    }
    void TearDown() override {
        DiscardPanel(panelHandle);
        panelHandle = -1;
        ResetSettingsModel();
    }

    // The start-up state: a new panel, an empty list and table.
    void LoadFreshPanel() {
        if (panelHandle >= 0) DiscardPanel(panelHandle);
        panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
        ASSERT_GE(panelHandle, 0);
        ResetSettingsModel();
    }

    void AddEntry(const char *name, const Values &values) {
        ASSERT_GE(presets.Append(name, values), 0);
    }

    void SetSwitches(const Switches &s) {
        SetShown(PANELMAIN_2633_ON_OFF, s[0]);
        SetShown(PANELMAIN_2611_ON_OFF, s[1]);
        SetShown(PANELMAIN_2622_ON_OFF, s[2]);
    }

    // The switches, the names and the selection as the model holds them.
    Switches GetSwitches() {
        Switches s{-1, -1, -1};
        for (int sw = 0; sw < 3; ++sw)
            s[sw] = shown.On(*FindInstrumentControl(kSwitches[sw])) ? 1 : 0;
        return s;
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int k = 0; k < presets.Count(); ++k)
            names.emplace_back(presets.Name(k));
        return names;
    }

    int ListIndex() { return presets.Count() > 0 ? presets.current : -1; }

    void RemoveBackups() {
        for (const char *suffix : {".bak", ".bak.1", ".bak.2", ".bak.3", ".bak.4"})
            ::unlink((path_ + suffix).c_str());
    }

    QTemporaryDir dir_;
    std::string path_;
};

// A save writes the list's names, the table's values with six decimals and
// the switches, byte for byte, with no line end after the last record.
TEST_F(SettingsFile, SavesAreByteExact) {
    struct Entry {
        const char *name;
        Values values;
    };
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        Switches switches;
        const char *file;
    };
    Values half;
    half.fill(0.5f);
    const Case cases[] = {
        {"two entries give twenty-eight lines",
         {{"A", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
          {"B", {3.3f, 0.0f, 1.65f, 2.0f, 0.25f, 1.0f / 3.0f, 3.0f, 0.125f, 2.5f, 1e-7f}}},
         {1, 0, 1},
         "A\n"
         "D1 0.100000\n"
         "D2 0.200000\n"
         "C1 0.300000\n"
         "C2 0.400000\n"
         "PHS3_2633 0.500000\n"
         "AMP_2633_ON_OFF 1\n"
         "PHS4_2611 0.600000\n"
         "AMP1_2633 0.700000\n"
         "AMP_2611 0.800000\n"
         "AMP_2611_ON_OFF 0\n"
         "AMP_2622 0.900000\n"
         "AMP_2622_ON_OFF 1\n"
         "VBIAS 1.000000\n"
         "B\n"
         "D1 3.300000\n"
         "D2 0.000000\n"
         "C1 1.650000\n"
         "C2 2.000000\n"
         "PHS3_2633 0.250000\n"
         "AMP_2633_ON_OFF 1\n"
         "PHS4_2611 0.333333\n"
         "AMP1_2633 3.000000\n"
         "AMP_2611 0.125000\n"
         "AMP_2611_ON_OFF 0\n"
         "AMP_2622 2.500000\n"
         "AMP_2622_ON_OFF 1\n"
         "VBIAS 0.000000"},
        {"one entry with every value one half and the switches clear",
         {{"Rate 1", half}},
         {0, 0, 0},
         "Rate 1\nD1 0.500000\nD2 0.500000\nC1 0.500000\nC2 0.500000\n"
         "PHS3_2633 0.500000\nAMP_2633_ON_OFF 0\nPHS4_2611 0.500000\n"
         "AMP1_2633 0.500000\nAMP_2611 0.500000\nAMP_2611_ON_OFF 0\n"
         "AMP_2622 0.500000\nAMP_2622_ON_OFF 0\nVBIAS 0.500000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadFreshPanel();
        for (const Entry &e : c.entries)
            AddEntry(e.name, e.values);
        SetSwitches(c.switches);
        ASSERT_EQ(SaveSettings(path_.c_str()), 1);
        EXPECT_EQ(ReadFile(path_), c.file);
    }
}

TEST_F(SettingsFile, EmptyTableSavesAnEmptyFileThatLoadsAsNoEntries) {
    WriteFile(path_, Record("old", {1, 1, 1}));
    ASSERT_EQ(SaveSettings(path_.c_str()), 1);
    EXPECT_EQ(ReadFile(path_), "");

    LoadFreshPanel();
    SetSwitches({1, 0, 1});
    EXPECT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(presets.last, -1);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(ListIndex(), -1);
    EXPECT_EQ(GetSwitches(), (Switches{1, 0, 1})); // no record, nothing to set
}

TEST_F(SettingsFile, SaveAndLoadGiveBackNamesSwitchesAndSixDecimalValues) {
    const std::vector<std::string> names = {"Rate 1", "  inner  blanks, trailing  ", "",
                                            "Dätenrate ✓", "Rate 1"};
    std::vector<Values> values;
    for (std::size_t k = 0; k < names.size(); ++k) {
        Values v;
        for (int c = 0; c < kPresetColumns; ++c)
            // Each one different, all within every control's range.
            v[c] = 0.5f + 1.2f * static_cast<float>(k * kPresetColumns + c + 1) / 53.0f;
        values.push_back(v);
        AddEntry(names[k].c_str(), v);
    }
    SetSwitches({1, 0, 1});
    ASSERT_EQ(SaveSettings(path_.c_str()), 1);

    LoadFreshPanel();
    SetSwitches({0, 1, 0});
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(GetSwitches(), (Switches{1, 0, 1}));
    EXPECT_EQ(presets.last, static_cast<int>(names.size()) - 1);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(ListIndex(), 0);
    for (std::size_t k = 0; k < names.size(); ++k)
        for (int c = 0; c < kPresetColumns; ++c)
            EXPECT_EQ(presets.values[c][k], SixDecimals(values[k][c])) << k << "/" << c;
}

// A name comes back from a load and a save byte for byte, whatever its
// encoding; on the panel it reads as the text it is.
TEST_F(SettingsFile, NamesRoundTripByteForByte) {
    struct Case {
        const char *what;
        std::string name;
        const char *shown; // UTF-8
    };
    std::string accented29, shown29;
    for (int i = 0; i < 29; ++i) {
        accented29 += '\xE9';
        shown29 += "\xC3\xA9";
    }
    const std::vector<Case> cases = {
        {"Windows-1252",
         "D\xE9"
         "bit \xB5"
         "1",
         "D\xC3\xA9"
         "bit \xC2\xB5"
         "1"},
        {"29 accented bytes", accented29, shown29.c_str()},
        {"invalid UTF-8", "a\xC3(\xFF\xFE", "a\xC3\x83(\xC3\xBF\xC3\xBE"},
        {"UTF-8", "D\xC3\xA4tenrate \xE2\x9C\x93", "D\xC3\xA4tenrate \xE2\x9C\x93"},
    };
    std::string file, expected; // expected: the values with six decimals
    for (const Case &c : cases) {
        const char *end = &c == &cases.back() ? "" : "\n";
        file += Record(c.name, {0, 1, 0}) + end;
        expected += Record(c.name, {0, 1, 0}, "1.500000") + end;
    }
    WriteFile(path_, file);
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    ASSERT_EQ(SettingsRestoreReport(), "");
    ShowPresetList();
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(CtrlList(panelHandle, PANELMAIN_LISTBOX)->item(static_cast<int>(k))->text(),
                  QString::fromUtf8(cases[k].shown))
            << cases[k].what;
    ASSERT_EQ(SaveSettings(path_.c_str()), 1);
    EXPECT_EQ(ReadFile(path_), expected);
}

TEST_F(SettingsFile, LoadTakesLinePositionsAndTheLastRecordsSwitches) {
    std::string file = Record("first", {1, 1, 1}, "0.75") + "\n" + Record("second", {0, 1, 0});
    for (const char *key : {"D1", "AMP_2611_ON_OFF", "VBIAS"}) // keys mean nothing to a load
        file.replace(file.find(std::string(key) + " "), std::string(key).size(), "?");
    WriteFile(path_, file);

    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(GetSwitches(), (Switches{0, 1, 0}));
    for (int c = 0; c < kPresetColumns; ++c) {
        EXPECT_EQ(presets.values[c][0], 0.75f);
        EXPECT_EQ(presets.values[c][1], 1.5f);
    }
    // Read by their places, and told as the guess it is.
    EXPECT_NE(SettingsRestoreReport().find("record 1 \"first\" (line 1): line 2 has no key the "
                                           "program knows and was read as its D1 value by its "
                                           "place (2 more such lines); it was loaded as read"),
              std::string::npos)
        << SettingsRestoreReport();
    EXPECT_EQ(presets.last, 1);
    EXPECT_EQ(presets.current, 0);
    EXPECT_EQ(ListIndex(), 0);
}

// What a damaged file leaves in the list, the table and the switches. Each file
// starts with one whole record (switches 1 1 1) unless it is built otherwise.
TEST_F(SettingsFile, DamagedFilesLoadTheirWholeRecordsOnly) {
    const std::string good = Record("good", {1, 1, 1}, "0.75") + "\n";
    std::string many;
    for (int k = 0; k < 101; ++k)
        many += Record("R" + std::to_string(k), {0, 0, 1}) + "\n";
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"cut short after its switch line",
         good + Record("cut", {0, 0, 0}).substr(0, 64),
         {"good"}},
        {"not a number", good + Record("bad", {0, 0, 0}, "1.0O"), {"good"}},
        {"nan", good + Record("nan", {0, 0, 0}, "nan"), {"good"}},
        {"inf", good + Record("inf", {0, 0, 0}, "-inf"), {"good"}},
        {"NUL bytes", good + Record("n\0ul"s, {0, 0, 0}, "0\0"s), {"good"}},
        {"empty line for a value", good + "e\n\nD2 1", {"good"}},
        {"CR LF line ends",
         QString::fromStdString(good).replace("\n", "\r\n").toStdString(),
         {"good"}},
        {"200-character name",
         Record(std::string(200, 'n'), {1, 1, 1}, "0.75"),
         {std::string(29, 'n')}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadFreshPanel();
        SetSwitches({0, 0, 0});
        WriteFile(path_, c.file);
        ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(presets.last, 0);
        EXPECT_EQ(presets.current, 0);
        EXPECT_EQ(presets.values[COL_VBIAS][0], 0.75f);
        EXPECT_EQ(presets.values[COL_D1][1], 0.0f); // nothing of the damaged record was stored
        EXPECT_EQ(GetSwitches(), (Switches{1, 1, 1}));
    }

    LoadFreshPanel();
    WriteFile(path_, many);
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_EQ(Names().size(), 100u);
    EXPECT_EQ(Names().back(), "R99");
    EXPECT_EQ(presets.last, 99);
    EXPECT_EQ(GetSwitches(), (Switches{0, 0, 1}));
}

// A file read in part: the user is told where it is, what was left out and
// how much was restored; the file as it was is kept beside it as the .bak
// before anything overwrites it, and the save that follows keeps every record
// the load took in.
TEST_F(SettingsFile, DamagedFileIsToldAndKeptAsBakBeforeTheSave) {
    const std::string bak = path_ + ".bak";
    std::string badMiddle = Record("B", {0, 0, 0});
    badMiddle.replace(badMiddle.find("D1 1.5"), 6, "D1 0.5V");
    const std::string a = Record("A", {1, 1, 1}) + "\n";
    std::string commas = a + Record("B", {0, 0, 0}, "0,500000");
    commas.replace(commas.find("D1 1.5"), 6, "D1 0,500000"); // record 1 as well
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> names;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {"bad value in the middle",
         a + badMiddle + "\n" + Record("C", {0, 1, 0}),
         {"A", "C"},
         {"record 2 \"B\" (line 15): the value on line 16 is not a number", "2 presets restored"}},
        {"decimal commas",
         commas,
         {},
         {"record 1 \"A\" (line 1): the value on line 2", "record 2 \"B\" (line 15): the value on line 16",
          "0 presets restored"}},
        {"cut record", a + "B\nD1 1", {"A"}, {"record 2 \"B\" (line 15): the file ends inside it, before line 17"}},
        {"larger than any settings file",
         a + std::string((4 << 20) + 10, '\n') + "tail",
         {"A"},
         {"only the first 4194304 bytes were read", "1 preset restored"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadFreshPanel();
        RemoveBackups();
        WriteFile(path_, c.file);
        ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
        EXPECT_EQ(Names(), c.names);
        const std::string &told = SettingsRestoreReport();
        EXPECT_NE(told.find("Not everything in " + path_ + " could be restored"), std::string::npos)
            << told;
        for (const std::string &part : c.told)
            EXPECT_NE(told.find(part), std::string::npos) << told;
        EXPECT_NE(told.find("kept as " + bak), std::string::npos) << told;
        EXPECT_EQ(ReadFile(bak), c.file);

        ASSERT_EQ(SaveSettings(path_.c_str()), 1);
        EXPECT_EQ(ReadFile(bak), c.file);
        LoadFreshPanel();
        ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(SettingsRestoreReport(), "");
    }

    // A good file never replaces the .bak.
    const std::string kept = ReadFile(bak);
    WriteFile(path_, a + Record("good", {0, 0, 0}));
    LoadFreshPanel();
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    ASSERT_EQ(SaveSettings(path_.c_str()), 1);
    EXPECT_EQ(ReadFile(bak), kept);
}

// Files a load can only take on a guess, or read back by their keys: each is
// told in the start-up message, naming the record and what was guessed, and
// kept byte for byte as the .bak before the save that follows.
TEST_F(SettingsFile, GuessedLoadsAreToldAndTheFileKeptByteForByte) {
    const auto lines = [](std::vector<std::string> edit) {
        std::string file;
        for (std::size_t i = 0; i < edit.size(); ++i)
            file += (i == 0 ? "" : "\n") + edit[i];
        return file;
    };
    std::vector<std::string> plain;
    for (int k = 1; k <= 3; ++k) {
        std::istringstream record(
            Record("rate " + std::to_string(k), {1, 0, 1}, "1." + std::to_string(k) + "00000"));
        for (std::string line; std::getline(record, line);)
            plain.push_back(line);
    }
    plain[1] = "D1 0.110000";
    const auto edited = [&](const std::function<void(std::vector<std::string> &)> &edit) {
        std::vector<std::string> copy = plain;
        edit(copy);
        return lines(copy);
    };
    const std::vector<std::string> all{"rate 1", "rate 2", "rate 3"};
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> names;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"name and D1 swapped", edited([](auto &l) { std::swap(l[0], l[1]); }), all,
         "record 1 \"rate 1\" (line 1): its lines are out of order; they were read by their "
         "keys"},
        {"VBIAS and the next name swapped", edited([](auto &l) { std::swap(l[13], l[14]); }), all,
         "record 1 \"rate 1\" (line 1): its VBIAS line and the next record's name had changed "
         "places (lines 14 and 15); both were read in their places"},
        {"a doubled D1 line",
         edited([](auto &l) { l.insert(l.begin() + 15, l[15]); }),
         {"rate 1", "D1 1.200000", "rate 3"},
         "record 3 \"D1 1.200000\" (line 16): its name reads as a D1 line; it was loaded as "
         "read: check it"},
        {"values outside their ranges", edited([](auto &l) {
             l[15] = "D1 99";
             l[27] = "VBIAS -5";
         }),
         all,
         "record 2 \"rate 2\" (line 15): D1 99.000000 on line 16 is outside 0 to 3.3 and was "
         "set to "
         "3.300000 (1 more value of it was set into its range)"},
        {"a key the program does not know", edited([](auto &l) { l[30] = "D_2 1.3"; }), all,
         "record 3 \"rate 3\" (line 29): line 31 has no key the program knows and was read as "
         "its D2 value by its place; it was loaded as read: check it"},
        {"a byte-order mark", "\xEF\xBB\xBF" + lines(plain), all,
         "line 1: the file starts with a byte-order mark, which was passed over"},
        {"a byte-order mark before a name (files joined)",
         edited([](auto &l) { l[14] = "\xEF\xBB\xBF" + l[14]; }), all,
         "record 2 \"rate 2\" (line 15): its name starts with a byte-order mark, which was "
         "passed over"},
        {"a NUL byte in a name",
         edited([](auto &l) { l[14] = "ra\0te 2"s; }),
         {"rate 1", "ra", "rate 3"},
         "record 2 \"ra\" (line 15): its name holds a NUL byte (byte 3) and was cut there"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadFreshPanel();
        RemoveBackups();
        WriteFile(path_, c.file);
        ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
        EXPECT_EQ(Names(), c.names);
        const std::string &told = SettingsRestoreReport();
        EXPECT_NE(told.find("\n" + c.told + "\n"), std::string::npos) << told;
        EXPECT_EQ(ReadFile(path_ + ".bak"), c.file);
        ASSERT_EQ(SaveSettings(path_.c_str()), 1);
        EXPECT_EQ(ReadFile(path_ + ".bak"), c.file);
    }
    // Read by their keys, the swapped record has its own values; nothing was
    // left out, and the message says so.
    LoadFreshPanel();
    RemoveBackups();
    WriteFile(path_, cases[0].file);
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_EQ(SettingsRestoreReport(),
              "Everything in " + path_ +
                  " was restored, but not all of it as the file holds it:\n\n"
                  "record 1 \"rate 1\" (line 1): its lines are out of order; they were read by "
                  "their keys\n\n"
                  "3 presets restored. The file as it was is kept as " +
                  path_ + ".bak.");
    EXPECT_EQ(presets.values[COL_D1][0], 0.11f);
    EXPECT_EQ(presets.values[COL_D2][0], 1.1f);
    EXPECT_EQ(presets.values[COL_D1][1], 1.2f);
}

// The issue's own file: five presets named like "rate 3", record 2 without its
// C2 line. The four others load as they were written, and the message names
// the one left out, the line that is out of step and where reading went on.
TEST_F(SettingsFile, AMissingLineIsToldByRecordAndName) {
    std::string file;
    for (int k = 1; k <= 5; ++k) {
        std::string record =
            Record("rate " + std::to_string(k), {1, 0, 1}, "1." + std::to_string(k) + "00000");
        if (k == 2)
            record.erase(record.find("\nC2 "), record.find("\nPHS3") - record.find("\nC2 "));
        file += record + (k < 5 ? "\n" : "");
    }
    WriteFile(path_, file);
    RemoveBackups();
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"rate 1", "rate 3", "rate 4", "rate 5"}));
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < kPresetColumns; ++c)
            EXPECT_EQ(presets.values[c][k],
                      std::strtof(("1." + std::to_string(k == 0 ? 1 : k + 2)).c_str(), nullptr))
                << k << "/" << c;
    EXPECT_EQ(GetSwitches(), (Switches{1, 0, 1}));
    EXPECT_EQ(SettingsRestoreReport(),
              "Not everything in " + path_ +
                  " could be restored:\n\n"
                  "record 2 \"rate 2\" (line 15): line 19 is the PHS3_2633 line, where the C2 "
                  "line belongs (a line is missing or out of place); the record was skipped and "
                  "reading went on at line 28, where the next record starts\n\n"
                  "4 presets restored. The file as it was is kept as " +
                  path_ + ".bak.");
}

// A stray line before a record's name: the record read from there is named by
// the line it starts on, the fault by its own line, and reading goes on at the
// real name, one line after the start and before the fault.
TEST_F(SettingsFile, AStrayLineIsToldWhereTheRecordStarts) {
    WriteFile(path_, Record("A", {0, 0, 0}) + "\nnote\n" + Record("B", {0, 0, 0}));
    RemoveBackups();
    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
    const std::string &told = SettingsRestoreReport();
    EXPECT_NE(told.find("record 2 \"note\" (line 15): line 17 is the D1 line, where the D2 line "
                        "belongs (a line is missing or out of place); the record was skipped and "
                        "reading went on at line 16, where the next record starts"),
              std::string::npos)
        << told;
}

// Damaged starts one after another never overwrite a kept copy: the newest is
// the .bak, the older ones move along to .bak.1 ... .bak.4, and only the
// sixth drops the oldest. The message names the copy just made; the same
// damaged file found again is not copied twice.
TEST_F(SettingsFile, DamagedStartsInARowKeepEveryOriginal) {
    const std::string bak = path_ + ".bak";
    RemoveBackups();
    std::vector<std::string> originals;
    for (int start = 1; start <= 6; ++start) {
        SCOPED_TRACE(start);
        originals.push_back(Record("A" + std::to_string(start), {1, 1, 1}) + "\nlost " +
                            std::to_string(start));
        WriteFile(path_, originals.back());
        LoadFreshPanel();
        ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
        const std::string &told = SettingsRestoreReport();
        EXPECT_NE(told.find("The file as it was is kept as " + bak + (start == 1 ? "." : ";")),
                  std::string::npos)
            << told;
        if (start == 2) {
            EXPECT_NE(told.find("the older copy is " + bak + ".1."), std::string::npos) << told;
        }
        // The sixth says that the oldest copy went.
        if (start >= 5) {
            EXPECT_NE(told.find("older copies are " + bak + ".1 to " + bak + ".4, newest first" +
                                (start == 5 ? "."
                                            : "; the oldest copy before this start was "
                                              "dropped to make room (5 are kept).")),
                      std::string::npos)
                << told;
        }
        // Killed before the quit's save, and started again on the same file.
        if (start == 3) {
            LoadFreshPanel();
            ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
            EXPECT_NE(SettingsRestoreReport().find(bak + " (it was already there from an earlier "
                                                         "start); older copies are"),
                      std::string::npos)
                << SettingsRestoreReport();
        }
    }
    // Newest first; the first start's copy was the one dropped.
    for (int generation = 0; generation < 5; ++generation)
        EXPECT_EQ(ReadFile(generation == 0 ? bak : bak + "." + std::to_string(generation)),
                  originals[5 - generation])
            << generation;
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(bak + ".5")));
}

// Only a regular file is read, and opening never waits: a named pipe with no
// writer would block a plain open for good. Nothing there is replaced either.
TEST_F(SettingsFile, OnlyARegularFileIsReadOrReplaced) {
    AddEntry("kept", Values{});
    const std::string pipe = dir_.filePath("pipe.cfg").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string folder = dir_.filePath("folder.cfg").toStdString();
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.cfg"));
    struct Case {
        std::string path;
        const char *kind;
    };
    for (const Case &c : {Case{pipe, "a named pipe"}, Case{folder, "a directory"},
                          Case{"/dev/null", "a character device"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RestoreSettings(c.path.c_str()), -1);
        EXPECT_NE(SettingsRestoreReport().find(c.path + " could not be read: it is " + c.kind +
                                               ", not a regular file"),
                  std::string::npos)
            << SettingsRestoreReport();
        EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
        EXPECT_EQ(SaveSettings(c.path.c_str()), 0);
        EXPECT_NE(SettingsSaveFailure().find("not a regular file"), std::string::npos)
            << SettingsSaveFailure();
    }
    struct stat st {};
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());

    // A symbolic link to a settings file is read, and a save replaces its
    // target, not the link.
    WriteFile(path_, Record("linked", {0, 0, 0}));
    const std::string link = dir_.filePath("link.cfg").toStdString();
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    ASSERT_EQ(RestoreSettings(link.c_str()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"linked"}));
    ASSERT_EQ(SaveSettings(link.c_str()), 1);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
    EXPECT_EQ(ReadFile(path_).substr(0, 10), "linked\nD1 ");
}

// A settings file that is a symbolic link stays one, also when its target
// does not exist yet: the save makes the target, in the target's own folder
// (a relative link read from the link's folder, through a chain of links).
TEST_F(SettingsFile, ADanglingLinkIsSavedThroughAndStays) {
    AddEntry("through", Values{});
    ASSERT_TRUE(QDir(dir_.path()).mkpath("real/place"));
    const std::string target = dir_.filePath("real/place/target.cfg").toStdString();
    const std::string middle = dir_.filePath("real/middle.cfg").toStdString();
    ASSERT_EQ(::symlink("place/target.cfg", middle.c_str()), 0);
    ASSERT_EQ(::symlink("real/middle.cfg", path_.c_str()), 0);

    EXPECT_EQ(RestoreSettings(path_.c_str()), -1); // nothing to read yet
    ASSERT_EQ(SaveSettings(path_.c_str()), 1) << SettingsSaveFailure();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path_)).isSymLink());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(middle)).isSymLink());
    EXPECT_EQ(ReadFile(target).substr(0, 11), "through\nD1 ");
    EXPECT_EQ(QDir(dir_.filePath("real/place"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"target.cfg"});

    // A link into a folder that does not exist is refused, and stays.
    const std::string nowhere = dir_.filePath("nowhere.cfg").toStdString();
    ASSERT_EQ(::symlink("missing/folder/target.cfg", nowhere.c_str()), 0);
    EXPECT_EQ(SaveSettings(nowhere.c_str()), 0);
    EXPECT_NE(SettingsSaveFailure().find("No such file or directory"), std::string::npos)
        << SettingsSaveFailure();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(nowhere)).isSymLink());
}

// What a save or a copy cut short by a crash left beside the settings file is
// removed at start: our own temporaries only, and none whose writer may still
// be at it (alive, or holding its lock).
TEST_F(SettingsFile, StaleTemporariesAreRemovedAtStart) {
    WriteFile(path_, Record("kept", {0, 0, 0}));
    const pid_t gone = ::fork(); // a process id that no longer runs
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(::getpid());
    const auto make = [&](const std::string &name, bool old = false) {
        const std::string file = dir_.filePath(QString::fromStdString(name)).toStdString();
        WriteFile(file, std::string(1000, 'x'));
        if (old) {
            const timespec times[2] = {{std::time(nullptr) - 3600, 0},
                                       {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
        return file;
    };
    make(".settings.cfg.ztx880q-" + dead + "-Ab12Cd");     // a save's, writer gone
    make(".settings.cfg.bak.ztx880q-" + dead + "-zz99ZZ"); // a copy's, writer gone
    make(".settings.cfg.Qw3rTy", true);                    // the earlier naming, an hour old
    make(".settings.cfg.ztx880q-" + alive + "-Ab12Cd");    // its writer still runs
    make(".settings.cfg.Qw3rTz");                          // the earlier naming, just written
    make(".settings.cfg.ztx880q-" + dead + "-long123");    // not our naming
    make(".other.cfg.ztx880q-" + dead + "-Ab12Cd");        // another file's
    make("settings.cfg.ztx880q-" + dead + "-Ab12Cd");      // not hidden: not ours
    // Locked by a writer this machine cannot see (another host on a shared
    // folder): its lock keeps it.
    const std::string locked = make(".settings.cfg.ztx880q-" + dead + "-LoCkEd");
    const int held = ::open(locked.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_EQ(RestoreSettings(path_.c_str()), 0);
    ::close(held);
    QStringList left =
        QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.sort();
    QStringList expected = {QString::fromStdString(".settings.cfg.ztx880q-" + alive + "-Ab12Cd"),
                            ".settings.cfg.Qw3rTz",
                            QString::fromStdString(".settings.cfg.ztx880q-" + dead + "-long123"),
                            QString::fromStdString(".other.cfg.ztx880q-" + dead + "-Ab12Cd"),
                            QString::fromStdString("settings.cfg.ztx880q-" + dead + "-Ab12Cd"),
                            QString::fromStdString(".settings.cfg.ztx880q-" + dead + "-LoCkEd"),
                            "settings.cfg"};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
    AddEntry("kept", Values{});
    SetSwitches({1, 0, 1});
    EXPECT_EQ(RestoreSettings(dir_.filePath("absent.cfg").toStdString().c_str()), -1);
    EXPECT_EQ(RestoreSettings(dir_.path().toStdString().c_str()), -1); // a directory
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(presets.last, 0);
    EXPECT_EQ(GetSwitches(), (Switches{1, 0, 1}));
}

// A save that cannot complete reports 0 and leaves whatever was there before.
TEST_F(SettingsFile, FailedSavesLeaveTheOldFileAsItWas) {
    for (int k = 0; k < 20; ++k)
        AddEntry("entry", Values{});
    const std::string old = Record("old", {1, 1, 1});

    // A regular file where a directory should be stops root as well.
    const std::string blocker = dir_.filePath("plain").toStdString();
    WriteFile(blocker, old);
    EXPECT_EQ(SaveSettings((blocker + "/settings.cfg").c_str()), 0);
    EXPECT_EQ(ReadFile(blocker), old);

    // A directory where the file should be.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("settings.cfg"));
    EXPECT_EQ(SaveSettings(path_.c_str()), 0);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path_)).isDir());
    ASSERT_TRUE(QDir(dir_.path()).rmdir("settings.cfg"));

    WriteFile(path_, old);

    // Nothing of the failed attempts is left beside the file.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"plain", "settings.cfg"}));

    // And once the way is clear the same table saves.
    EXPECT_EQ(SaveSettings(path_.c_str()), 1);
    EXPECT_EQ(ReadFile(path_).substr(0, 9), "entry\nD1 ");
}

// Where a save failure is staged: the folder, the settings file in it and the
// old file's bytes.
struct Staging {
    std::string dir;
    std::string path;
    std::string old;
};

// A staging step's failure, for the reason a case is skipped.
std::string Failed(const char *step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// Root passes every permission check: the checks that bind a user are staged
// as nobody.
std::string AsOrdinaryUser() {
    if (::geteuid() != 0) return {};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return Failed("becoming nobody");
    return {};
}

// A 64 KiB tmpfs over the folder, holding the old file, filled up in blocks of
// the given size; the mount lives only in this child's own namespace.
std::string FullDisk(const Staging &s, std::size_t blockSize) {
    if (::unshare(CLONE_NEWNS) != 0)
        return Failed("a mount namespace of its own (needs CAP_SYS_ADMIN)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failed("making the mounts private");
    if (::mount("tmpfs", s.dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        return Failed("mounting a 64 KiB tmpfs over the folder");
    WriteFile(s.path, s.old);
    std::ofstream filler(s.dir + "/filler", std::ios::binary);
    const std::string block(blockSize, 'f');
    while (filler.write(block.data(), block.size()).flush()) {
    }
    return {};
}

struct SaveFailure {
    const char *name; // of the test
    const char *what;
    // Stages the failure in the child, after the old file is written: empty
    // when staged, else why it cannot be staged here.
    std::string (*stage)(const Staging &);
    const char *told; // in the reason the save gives
};

void PrintTo(const SaveFailure &f, std::ostream *out) {
    *out << f.what;
}

const SaveFailure kSaveFailures[] = {
    {"DiskFull", "disk full (a small tmpfs)", [](const Staging &s) { return FullDisk(s, 4096); },
     "No space left on device"},
    {"FileSizeLimit", "file size limit",
     [](const Staging &) {
         const rlimit small{64, 64};
         return ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? std::string{} : Failed("setrlimit");
     },
     "File too large"},
    {"ReadOnlyFolderWritableFileDiskFull",
     "read-only folder, writable file, disk full: written in place, grown first",
     [](const Staging &s) {
         std::string cannot = FullDisk(s, 512);
         if (cannot.empty() &&
             (::chmod(s.path.c_str(), 0666) != 0 || ::chmod(s.dir.c_str(), 0555) != 0))
             cannot = Failed("chmod");
         return cannot.empty() ? AsOrdinaryUser() : cannot;
     },
     "No space left on device"},
    {"ReadOnlyFile", "read-only file",
     [](const Staging &s) {
         return ::chmod(s.path.c_str(), 0444) == 0 ? AsOrdinaryUser() : Failed("chmod");
     },
     "Permission denied"},
};

// Each save failure staged in a child process of its own (a mount, a resource
// limit or another user stay there): the save must fail, say why, and leave
// the old file byte for byte with nothing beside it. The file size limit is
// met with SIGXFSZ at its default: the save itself keeps it from ending the
// program. A failure this machine cannot stage (no right to mount, to become
// another user) is a skipped test, with the reason.
class SavesThatCannotComplete : public SettingsFile,
                                public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SavesThatCannotComplete, LeaveEveryOldRecord) {
    const SaveFailure &c = GetParam();
    for (int k = 0; k < 40; ++k)
        AddEntry("entry", Values{});
    Staging staging{dir_.path().toStdString(), path_, {}};
    for (int k = 0; k < 30; ++k)
        staging.old += Record("old " + std::to_string(k), {1, 1, 1}) + "\n";
    const std::string &dir = staging.dir;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0); // for the ordinary user
    WriteFile(path_, staging.old);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (const std::string cannot = c.stage(staging); !cannot.empty()) {
            if (::write(report[1], cannot.data(), cannot.size()) < 0) ::_exit(3);
            ::_exit(77);
        }
        const int result = SaveSettings(path_.c_str());
        const std::string &why = SettingsSaveFailure();
        if (::write(report[1], why.data(), why.size()) < 0) ::_exit(3);
        std::string entries;
        for (const QString &e :
             QDir(QString::fromStdString(dir))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (e != "filler") entries += e.toStdString() + " ";
        ::_exit(result != 0                      ? 1
                : ReadFile(path_) != staging.old ? 2
                : entries != "settings.cfg "     ? 4
                                                 : 0);
    }
    ::close(report[1]);
    const std::string told = ReadUntilClosed(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.c_str(), 0755);
    ::chmod(path_.c_str(), 0644);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << c.what << " cannot be staged here: " << told;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved, 2: old file changed, 4: left something";
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    EXPECT_EQ(ReadFile(path_), staging.old);
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, SavesThatCannotComplete, ::testing::ValuesIn(kSaveFailures),
                         [](const ::testing::TestParamInfo<SaveFailure> &info) {
                             return std::string(info.param.name);
                         });

// A folder that takes no new file (owned by root, shared) with a settings file
// the user may write: the save writes the file in place, growing or shrinking
// it, and it holds the session. Staged as nobody in a child process.
TEST_F(SettingsFile, AFolderThatTakesNoNewFileIsSavedInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stage a folder of another owner";
    const std::string dir = dir_.path().toStdString();
    const std::string expectedPath = dir + "/expected.cfg";
    for (const int entries : {40, 2}) { // more records than the old file, then fewer
        SCOPED_TRACE(entries);
        LoadFreshPanel();
        for (int k = 0; k < entries; ++k)
            AddEntry(("session " + std::to_string(k)).c_str(), Values{0.25f, 3.0f});
        SetSwitches({1, 0, 1});
        ASSERT_EQ(SaveSettings(expectedPath.c_str()), 1); // what a save writes
        const std::string expected = ReadFile(expectedPath);
        ::unlink(expectedPath.c_str());
        std::string old;
        for (int k = 0; k < 10; ++k)
            old += Record("old " + std::to_string(k), {0, 1, 0}) + "\n";
        WriteFile(path_, old);
        ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
            ::_exit(SaveSettings(path_.c_str()) == 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::chmod(dir.c_str(), 0755);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 77) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFile(path_), expected);
        EXPECT_EQ(
            QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"settings.cfg"});
    }
}

// The whole program in a directory without a settings file: the message, an
// empty list, and the quit writes the file.
TEST(SettingsFirstRun, MissingFileIsReportedAndQuitCreatesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ProgramRun run = RunProgramIn(dir.path());

    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].first, "Restore Error");
    // The first sentence, then the file by its full path and when it is written.
    EXPECT_EQ(run.boxes[0].second,
              "Unable to find Restore File.\n\n" +
                  QFileInfo(dir.filePath("settings.cfg")).absoluteFilePath() +
                  " is not there yet, which is normal the first time the panel runs with it: "
                  "the panel starts with no presets and writes the file when it quits.");
    EXPECT_TRUE(run.acted);
    EXPECT_EQ(run.itemsAtQuit, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("settings.cfg")));
    EXPECT_EQ(ReadFile(dir.filePath("settings.cfg").toStdString()), "");
}

// What start-up could not take in is told in its message box, before the
// event loop runs; the file as it was is kept beside the new one.
TEST(SettingsFirstRun, DamagedFileIsToldAtStartUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("settings.cfg").toStdString();
    const std::string damaged = Record("A", {0, 0, 0}) + "\n" + Record("B", {0, 0, 0}, "x");
    WriteFile(path, damaged);
    const ProgramRun run = RunProgramIn(dir.path());

    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].first, "Restore Error");
    EXPECT_TRUE(run.boxes[0].second.startsWith(
        QString::fromStdString("Not everything in " + path + " could be restored")))
        << run.boxes[0].second.toStdString();
    EXPECT_EQ(run.itemsAtQuit, 1);
    EXPECT_EQ(ReadFile(path + ".bak"), damaged);
    EXPECT_EQ(ReadFile(path).substr(0, 5), "A\nD1 ");
}

} // namespace
