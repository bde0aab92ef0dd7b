// The settings file's text on its own: what a record looks like, what a load
// keeps of a damaged file, and how names are cut.
#include "settings/settings_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string Name(const SettingsRecord &record) {
    return record.name.data();
}

std::string Name(const SettingsDamage &damage) {
    return damage.name.data();
}

// One record's lines with the given name, value text and line end; the keys are
// the ones the program writes unless other keys are given.
std::string Record(const std::string &name, const std::string &value = "0.500000",
                   const std::string &eol = "\n", bool last = true) {
    static const char *const keys[] = {"D1",        "D2",
                                       "C1",        "C2",
                                       "PHS3_2633", "AMP_2633_ON_OFF",
                                       "PHS4_2611", "AMP1_2633",
                                       "AMP_2611",  "AMP_2611_ON_OFF",
                                       "AMP_2622",  "AMP_2622_ON_OFF",
                                       "VBIAS"};
    std::string out = name;
    for (const char *key : keys)
        out += eol + key + " " + value;
    return last ? out : out + eol;
}

std::string Records(int count) {
    std::string out;
    for (int k = 0; k < count; ++k)
        out += Record("R" + std::to_string(k), "1", "\n", k + 1 == count);
    return out;
}

// The C library in the "C" locale is the reference for "%f" and for reading it back.
std::string PrintfFixed(float value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

TEST(SettingsFormat, FloatsMatchPrintfAndReadBackAsTheirSixDecimalRounding) {
    const std::vector<float> values = {0.5f,  3.3f,       1.0f / 3.0f, -2.5e-7f,      0.0f,  -0.0f,
                                       1.65f, 2.9999995f, 1234567.8f,  3.4028235e38f, -1e-3f};
    SettingsContent content;
    content.count = static_cast<int>(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        SetRecordName(content.records[k], "n" + std::to_string(k));
        content.records[k].values.fill(values[k]);
        content.records[k].switches = {1, 0, 1};
    }
    const std::string text = FormatSettings(content);
    const SettingsContent back = ParseSettings(text);
    ASSERT_EQ(back.count, content.count);
    // A preset's value outside its control's range comes back clamped (and
    // told); the panel-wide column as it was.
    bool clamped = false;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string printed = PrintfFixed(values[k]);
        EXPECT_NE(text.find("\nD1 " + printed + "\n"), std::string::npos) << printed;
        const float rounded = std::strtof(printed.c_str(), nullptr);
        for (const InstrumentControl &c : InstrumentControls()) {
            if (c.column == kNoColumn) continue;
            const float expected =
                c.perPreset ? std::clamp(rounded, float(c.minimum), float(c.maximum)) : rounded;
            clamped |= expected != rounded;
            EXPECT_EQ(back.records[k].values[c.column], expected) << printed << " " << c.name;
        }
        EXPECT_EQ(back.records[k].switches, (std::array<int, 3>{1, 0, 1}));
        EXPECT_EQ(Name(back.records[k]), "n" + std::to_string(k));
    }
    EXPECT_TRUE(clamped);
    EXPECT_EQ(back.problems, unsigned{SETTINGS_OUT_OF_RANGE});
}

TEST(SettingsFormat, EmptyTableIsAnEmptyFileAndBack) {
    SettingsContent content;
    EXPECT_EQ(FormatSettings(content), "");
    for (const std::string &file : {""s, "\n"s, "\r\n\n"s}) {
        const SettingsContent back = ParseSettings(file);
        EXPECT_EQ(back.count, 0) << file.size();
        EXPECT_EQ(back.problems, 0u);
    }
}

TEST(SettingsFormat, LineEndAfterTheLastValueAndWindowsLineEndsReadTheSame) {
    const std::string plain = Record("A", "0.75", "\n", false) + Record("  B  c ", "1");
    const SettingsContent reference = ParseSettings(plain);
    ASSERT_EQ(reference.count, 2);
    EXPECT_EQ(Name(reference.records[1]), "  B  c ");
    const std::string crlf = Record("A", "0.75", "\r\n", false) + Record("  B  c ", "1", "\r\n");
    for (const std::string &file : {plain + "\n", crlf, crlf + "\r\n"}) {
        const SettingsContent back = ParseSettings(file);
        ASSERT_EQ(back.count, 2);
        EXPECT_EQ(back.problems, 0u);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(Name(back.records[k]), Name(reference.records[k]));
            EXPECT_EQ(back.records[k].values, reference.records[k].values);
            EXPECT_EQ(back.records[k].switches, reference.records[k].switches);
        }
    }
}

// Lines whose keys the program does not write are read by their places, as
// the file format always allowed, but the load is a guess and told so.
TEST(SettingsFormat, LinesWithUnknownKeysAreReadByTheirPlacesAndTold) {
    std::string file = "odd keys";
    const char *const values[] = {"0.5", "0.6", "0.7", "0.8", "0.9", "1",  "1.1",
                                  "1.2", "1.3", "0",   "1.4", "1",   "1.5"};
    for (const char *value : values)
        file += "\nX\t "s + value + " ";
    const SettingsContent back = ParseSettings(file);
    ASSERT_EQ(back.count, 1);
    EXPECT_EQ(back.records[0].values,
              (std::array<float, kPresetColumns>{0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.1f, 1.2f, 1.3f,
                                                 1.4f, 1.5f}));
    EXPECT_EQ(back.records[0].switches, (std::array<int, 3>{1, 0, 1}));
    EXPECT_EQ(back.problems, unsigned{SETTINGS_GUESSED});
    ASSERT_EQ(back.damageCount, 1);
    EXPECT_EQ(back.damage[0].guessedLine, 2);
    EXPECT_EQ(back.damage[0].guessedKey, 0);
    EXPECT_EQ(back.damage[0].guessedLines, 13);
    EXPECT_EQ(back.damage[0].nameKey, -1);
}

TEST(SettingsFormat, SwitchValuesAreTruncatedAndSetTheCheckBoxWhenNotZero) {
    struct Case {
        const char *text;
        int state;
    };
    for (const Case c : {Case{"0", 0},
                         {"1", 1},
                         {"0.999", 0},
                         {"1.5", 1},
                         {"2", 1},
                         {"-0.999", 0},
                         {"-1", 1},
                         {"1e30", 1},
                         {"-1e30", 1}}) {
        const SettingsContent back = ParseSettings(Record("S", c.text));
        ASSERT_EQ(back.count, 1) << c.text;
        EXPECT_EQ(back.records[0].switches, (std::array<int, 3>{c.state, c.state, c.state}))
            << c.text;
    }
}

TEST(SettingsFormat, NumbersAcceptedAndRefused) {
    struct Case {
        const char *text;
        bool accepted;
        float value;
    };
    for (const Case c : {Case{"+0.5", true, 0.5f},
                         {"-0.25", true, -0.25f},
                         {".5", true, 0.5f},
                         {"5e-1", true, 0.5f},
                         {"1e-50", true, 0.0f},
                         {"+-0.5", false, 0},
                         {"nan", false, 0},
                         {"NaN", false, 0},
                         {"inf", false, 0},
                         {"-infinity", false, 0},
                         {"1e39", false, 0},
                         {"0.5x", false, 0},
                         {"0.5 7", false, 0},
                         {"abc", false, 0},
                         {"", false, 0},
                         {"0,5", false, 0},
                         {"0x1p-1", false, 0}}) {
        const SettingsContent back = ParseSettings(Record("V", c.text));
        EXPECT_EQ(back.count, c.accepted ? 1 : 0) << c.text;
        if (c.accepted) {
            // The panel-wide column is kept as read, whatever its control's range.
            EXPECT_EQ(back.records[0].values[COL_AMP_2611], c.value) << c.text;
        } else {
            EXPECT_EQ(back.problems, unsigned{SETTINGS_NOT_A_NUMBER}) << c.text;
        }
    }
}

// What each damaged file leaves behind: the whole records before the damage.
TEST(SettingsFormat, DamagedFilesKeepTheWholeRecordsBeforeTheDamage) {
    const std::string good = Record("good", "0.5", "\n", false);
    const std::string cut = Record("cut", "0.5");
    struct Case {
        const char *what;
        std::string file;
        int count;
        unsigned problems;
        int firstBadLine;
    };
    const std::vector<Case> cases = {
        {"record cut short", good + cut.substr(0, cut.find("PHS4")), 1, SETTINGS_CUT_SHORT, 22},
        {"name line alone", good + "lonely", 1, SETTINGS_CUT_SHORT, 16},
        {"value line without key", good + "x\n0.5", 1, SETTINGS_NOT_A_NUMBER, 16},
        {"text instead of a value", good + Record("t", "zero"), 1, SETTINGS_NOT_A_NUMBER, 16},
        {"nan in the first record", Record("n", "nan"), 0, SETTINGS_NOT_A_NUMBER, 2},
        {"inf in the last line", good + Record("i").substr(0, Record("i").rfind(' ')) + " inf", 1,
         SETTINGS_NOT_A_NUMBER, 28},
        {"empty line among the values", good + "e\nD1 1\n\nC1 1", 1, SETTINGS_NOT_A_NUMBER, 17},
        {"NUL inside a value", good + "z\nD1 0\0.5"s, 1, SETTINGS_NOT_A_NUMBER, 16},
        {"101 records", Records(101), 100, SETTINGS_TOO_MANY, 0},
        {"binary junk", "\xff\xfe\x00\x01\n\x80\x80\x80 \x01\n"s + std::string(300, '\x9c'), 0,
         SETTINGS_NOT_A_NUMBER, 2},
    };
    for (const Case &c : cases) {
        const SettingsContent back = ParseSettings(c.file);
        EXPECT_EQ(back.count, c.count) << c.what;
        EXPECT_EQ(back.problems, c.problems) << c.what;
        EXPECT_EQ(back.firstBadLine, c.firstBadLine) << c.what;
        if (c.count > 0) {
            EXPECT_EQ(back.records[c.count - 1].values[COL_VBIAS], c.count == 100 ? 1.0f : 0.5f)
                << c.what;
        }
    }
}

// A record whose lines are all there but hold an unreadable value costs that
// record only; a record the end of the file cuts short ends the load.
TEST(SettingsFormat, BadRecordsAreSkippedAndTheRecordsAfterThemStillLoad) {
    const auto rec = [](const std::string &name, const std::string &value = "0.5") {
        return Record(name, value, "\n", false);
    };
    std::string badD1 = rec("B");
    badD1.replace(badD1.find("D1 0.5"), 6, "D1 0.5V");
    std::string twelveBad;
    for (int k = 0; k < 12; ++k)
        twelveBad += rec("bad" + std::to_string(k), "x");
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> names;
        std::vector<SettingsDamage> damage; // the listed ones
        int damageCount;
    };
    const std::vector<Case> cases = {
        {"bad value in the middle",
         rec("A") + badD1 + Record("C"),
         {"A", "C"},
         {{SETTINGS_NOT_A_NUMBER, 2, 16}},
         1},
        {"decimal commas",
         rec("A", "0,500000") + rec("B", "0,500000") + Record("C", "0,500000"),
         {},
         {{SETTINGS_NOT_A_NUMBER, 1, 2},
          {SETTINGS_NOT_A_NUMBER, 2, 16},
          {SETTINGS_NOT_A_NUMBER, 3, 30}},
         3},
        {"bad record, then one cut short",
         rec("A") + badD1 + rec("C").substr(0, 16),
         {"A"},
         {{SETTINGS_NOT_A_NUMBER, 2, 16}, {SETTINGS_CUT_SHORT, 3, 32}},
         2},
        {"long name in the middle",
         rec("A") + rec(std::string(31, 'n')) + Record("C"),
         {"A", std::string(29, 'n'), "C"},
         {{SETTINGS_NAME_CUT, 2, 15}},
         1},
        {"twelve bad records before a good one",
         twelveBad + Record("good"),
         {"good"},
         {{SETTINGS_NOT_A_NUMBER, 1, 2}, {SETTINGS_NOT_A_NUMBER, 2, 16}},
         12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsContent back = ParseSettings(c.file);
        std::vector<std::string> names;
        for (int k = 0; k < back.count; ++k)
            names.push_back(Name(back.records[k]));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(back.damageCount, c.damageCount);
        for (std::size_t i = 0; i < c.damage.size(); ++i) {
            EXPECT_EQ(back.damage[i].problem, c.damage[i].problem) << i;
            EXPECT_EQ(back.damage[i].record, c.damage[i].record) << i;
            EXPECT_EQ(back.damage[i].line, c.damage[i].line) << i;
        }
        for (int k = 0; k < back.count; ++k)
            EXPECT_EQ(back.records[k].values[COL_VBIAS], 0.5f) << k;
    }
}

// Value c of record k (0-based) in WrittenLines: each one different, and all
// within every control's range.
// Taken as its six decimals read back, so that it survives the file exactly.
float WrittenValue(int k, int c) {
    const float raw = 0.5f + 0.1f * static_cast<float>(k) + 0.01f * static_cast<float>(c + 1);
    return std::strtof(PrintfFixed(raw).c_str(), nullptr);
}

// The lines of a file the program wrote for records of the given names,
// record k holding the values 0.5 + k / 10 + 0.01, + 0.02 ... and the switches
// 1 0 1, so that a value read from the wrong line shows.
std::vector<std::string> WrittenLines(const std::vector<std::string> &names) {
    SettingsContent content;
    content.count = static_cast<int>(names.size());
    for (int k = 0; k < content.count; ++k) {
        SetRecordName(content.records[k], names[static_cast<std::size_t>(k)]);
        for (int c = 0; c < kPresetColumns; ++c)
            content.records[k].values[c] = WrittenValue(k, c);
        content.records[k].switches = {1, 0, 1};
    }
    std::vector<std::string> lines;
    std::istringstream text(FormatSettings(content));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : "\n") + lines[i];
    return out;
}

// What a load of a file with lines missing or out of place must give: the
// records whose numbers (1-based, in the written file) are listed, with their
// own values, and one damage told for each lost record.
void ExpectLoaded(const SettingsContent &back, const std::vector<std::string> &names,
                  const std::vector<int> &kept) {
    ASSERT_EQ(back.count, static_cast<int>(kept.size()));
    for (int i = 0; i < back.count; ++i) {
        const int k = kept[static_cast<std::size_t>(i)] - 1;
        EXPECT_EQ(Name(back.records[i]), names[static_cast<std::size_t>(k)]) << i;
        for (int c = 0; c < kPresetColumns; ++c)
            EXPECT_EQ(back.records[i].values[c], WrittenValue(k, c)) << i << "/" << c;
        EXPECT_EQ(back.records[i].switches, (std::array<int, 3>{1, 0, 1})) << i;
    }
}

// Each of the 14 lines of record 2 missing in turn, with names that read as a
// value line's key and number ("rate 3"), names that look like a D1 line
// ("D1 0.5"), and the one after the short record alone like a D1 line (it
// must not stand in for the missing D1 line): only record 2 is lost, and the
// damage names it.
TEST(SettingsFormat, AMissingLineCostsOnlyItsRecord) {
    const std::vector<std::vector<std::string>> styles = {
        {"rate 1", "rate 2", "rate 3", "rate 4", "rate 5"},
        {"D1 0.5", "D1 0.6", "D1 0.7", "D1 0.8", "D1 0.9"},
        {"rate 1", "rate 2", "D1 0.7", "rate 4", "rate 5"}};
    for (const std::vector<std::string> &names : styles) {
        const std::vector<std::string> lines = WrittenLines(names);
        ASSERT_EQ(lines.size(), 70u);
        for (int missing = 14; missing < 28; ++missing) {
            SCOPED_TRACE(names[0] + ", line " + std::to_string(missing + 1) + " missing");
            std::vector<std::string> damaged = lines;
            damaged.erase(damaged.begin() + missing);
            const SettingsContent back = ParseSettings(Joined(damaged));
            ExpectLoaded(back, names, {1, 3, 4, 5});
            ASSERT_EQ(back.damageCount, 1);
            const SettingsDamage &d = back.damage[0];
            EXPECT_EQ(d.problem, SETTINGS_OUT_OF_STEP);
            EXPECT_EQ(d.record, 2);
            EXPECT_EQ(d.resumeLine, 28); // record 3's name, one line up
            EXPECT_EQ(back.problems, unsigned{SETTINGS_OUT_OF_STEP});
            // Without its name line the record's first line is its D1 line.
            EXPECT_EQ(std::string(d.name.data()), missing == 14 ? lines[15] : names[1]);
        }
    }
}

// Lines doubled, or missing in two records one after another: each costs its
// own record, told with the keys found and expected. (Two lines that changed
// places cost nothing: see the next test.)
TEST(SettingsFormat, LinesOutOfPlaceCostOnlyTheirRecords) {
    const std::vector<std::string> names = {"rate 1", "rate 2", "rate 3", "rate 4", "rate 5"};
    const std::vector<std::string> lines = WrittenLines(names);
    const auto without = [&](std::initializer_list<int> gone) {
        std::vector<std::string> out;
        for (int i = 0; i < static_cast<int>(lines.size()); ++i)
            if (std::find(gone.begin(), gone.end(), i) == gone.end()) out.push_back(lines[i]);
        return out;
    };
    std::vector<std::string> doubled = lines;
    doubled.insert(doubled.begin() + 17, lines[17]);
    std::vector<std::string> lastCut = lines;
    lastCut.erase(lastCut.begin() + 60); // record 5's C2
    struct Case {
        const char *what;
        std::vector<std::string> file;
        std::vector<int> kept;
        std::vector<SettingsDamage> damage; // problem, record, line, expected and found keys
    };
    const auto outOfStep = [](int record, int line, int expected, int found, int resume) {
        SettingsDamage d{SETTINGS_OUT_OF_STEP, record, line};
        d.expectedKey = expected;
        d.foundKey = found;
        d.resumeLine = resume;
        return d;
    };
    const std::vector<Case> cases = {
        {"a line doubled", doubled, {1, 3, 4, 5}, {outOfStep(2, 19, 3, 2, 30)}},
        {"missing lines in records 2 and 3",
         without({18, 41}),
         {1, 4, 5},
         {outOfStep(2, 19, 3, 4, 28), outOfStep(3, 41, 12, kRecordStart, 41)}},
        {"the last record without a line", lastCut, {1, 2, 3, 4}, {outOfStep(5, 61, 3, 4, 0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsContent back = ParseSettings(Joined(c.file));
        ExpectLoaded(back, names, c.kept);
        ASSERT_EQ(back.damageCount, static_cast<int>(c.damage.size()));
        for (std::size_t i = 0; i < c.damage.size(); ++i) {
            const SettingsDamage &d = back.damage[i];
            EXPECT_EQ(d.problem, c.damage[i].problem) << i;
            EXPECT_EQ(d.record, c.damage[i].record) << i;
            EXPECT_EQ(d.line, c.damage[i].line) << i;
            EXPECT_EQ(d.expectedKey, c.damage[i].expectedKey) << i;
            EXPECT_EQ(d.foundKey, c.damage[i].foundKey) << i;
            EXPECT_EQ(d.resumeLine, c.damage[i].resumeLine) << i;
        }
    }
}

// Any two adjacent lines of a file that changed places, around and in record 2
// of five. With names like "rate 2" every one is read back in its place, every
// record with its own values, and told as lines out of order. With names like
// "D1 0.5", which read as value lines, not all can be; nothing is silent.
TEST(SettingsFormat, AnyTwoAdjacentLinesSwappedAreReadBackOrTold) {
    const std::vector<std::vector<std::string>> styles = {
        {"rate 1", "rate 2", "rate 3", "rate 4", "rate 5"},
        {"D1 0.5", "D1 0.6", "D1 0.7", "D1 0.8", "D1 0.9"}};
    for (const std::vector<std::string> &names : styles) {
        const bool plainNames = names[0] == "rate 1";
        const std::vector<std::string> lines = WrittenLines(names);
        // From record 1's VBIAS line and record 2's name to record 2's VBIAS
        // line and record 3's name.
        for (int first = 13; first <= 27; ++first) {
            SCOPED_TRACE(names[0] + ", lines " + std::to_string(first + 1) + " and " +
                         std::to_string(first + 2) + " swapped");
            std::vector<std::string> swapped = lines;
            std::swap(swapped[first], swapped[first + 1]);
            const SettingsContent back = ParseSettings(Joined(swapped));
            EXPECT_NE(back.problems, 0u);
            EXPECT_GE(back.damageCount, 1);
            if (!plainNames) continue;
            ExpectLoaded(back, names, {1, 2, 3, 4, 5});
            EXPECT_EQ(back.problems, unsigned{SETTINGS_OUT_OF_ORDER});
            ASSERT_EQ(back.damageCount, 1);
            // Told for the record whose lines moved: the one a name left.
            EXPECT_EQ(back.damage[0].record, first == 13 ? 1 : 2);
            EXPECT_EQ(Name(back.damage[0]), first == 13 ? "rate 1" : "rate 2");
            EXPECT_EQ(back.damage[0].line, first + 1);
        }
    }
}

// Faults a load takes on a guess: each told, with what was guessed.
TEST(SettingsFormat, GuessesAreTold) {
    const std::vector<std::string> names = {"rate 1", "rate 2", "rate 3"};
    const std::vector<std::string> lines = WrittenLines(names);
    std::vector<std::string> doubledD1 = lines;
    doubledD1.insert(doubledD1.begin() + 15, lines[15]); // record 2's D1 line twice
    // Record 2's name and D1 swapped, and record 2's D1 line doubled as well:
    // no reading by keys; the name that reads as a D1 line is kept as read.
    std::vector<std::string> nameAsD1 = lines;
    nameAsD1[14] = lines[15];
    std::vector<std::string> outOfRange = lines;
    outOfRange[15] = "D1 99";
    outOfRange[27] = "VBIAS -5";
    outOfRange[25] = "AMP_2622 0.2";
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> names;
        std::vector<SettingsProblem> told;
    };
    const std::vector<Case> cases = {
        {"a doubled D1 line",
         Joined(doubledD1),
         {"rate 1", "D1 0.610000", "rate 3"},
         {SETTINGS_OUT_OF_STEP, SETTINGS_GUESSED}},
        {"a name that reads as a D1 line",
         Joined(nameAsD1),
         {"rate 1", "D1 0.610000", "rate 3"},
         {SETTINGS_GUESSED}},
        {"values outside their ranges",
         Joined(outOfRange),
         {"rate 1", "rate 2", "rate 3"},
         {SETTINGS_OUT_OF_RANGE}},
        {"a byte-order mark",
         "\xEF\xBB\xBF" + Joined(lines),
         {"rate 1", "rate 2", "rate 3"},
         {SETTINGS_BYTE_ORDER_MARK}},
        // Two files joined into one: the second one's mark is no part of a name
        // (saved first in a file, the next load would pass it over).
        {"a byte-order mark before a record's name",
         "\xEF\xBB\xBF" + Joined(std::vector<std::string>(lines.begin(), lines.begin() + 14)) +
             "\n\xEF\xBB\xBF" + Joined(std::vector<std::string>(lines.begin() + 14, lines.end())),
         {"rate 1", "rate 2", "rate 3"},
         {SETTINGS_BYTE_ORDER_MARK, SETTINGS_BYTE_ORDER_MARK}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsContent back = ParseSettings(c.file);
        std::vector<std::string> loaded;
        for (int k = 0; k < back.count; ++k)
            loaded.push_back(Name(back.records[k]));
        EXPECT_EQ(loaded, c.names);
        ASSERT_EQ(back.damageCount, static_cast<int>(c.told.size()));
        for (std::size_t i = 0; i < c.told.size(); ++i)
            EXPECT_EQ(back.damage[i].problem, c.told[i]) << i;
    }

    // What each guess says.
    const SettingsContent doubled = ParseSettings(Joined(doubledD1));
    EXPECT_EQ(doubled.damage[1].nameKey, 0); // "D1 0.610000" reads as a D1 line
    EXPECT_EQ(doubled.damage[1].guessedLines, 0);
    const SettingsContent range = ParseSettings(Joined(outOfRange));
    const SettingsDamage &r = range.damage[0];
    EXPECT_EQ(r.record, 2);
    EXPECT_EQ(r.line, 16);
    EXPECT_EQ(r.expectedKey, 0);
    EXPECT_EQ(r.fileValue, 99.0f);
    EXPECT_EQ(r.clampedTo, 3.3f);
    EXPECT_EQ(r.clampedValues, 3);
    EXPECT_EQ(range.records[1].values[COL_D1], 3.3f);
    EXPECT_EQ(range.records[1].values[COL_VBIAS], 0.0f);
    EXPECT_EQ(range.records[1].values[COL_AMP_2622], 0.5f);
    // The byte-order mark is no part of the first name.
    EXPECT_EQ(ParseSettings("\xEF\xBB\xBF" + Joined(lines)).records[0].values,
              ParseSettings(Joined(lines)).records[0].values);
}

TEST(SettingsFormat, EmptyNameLinesAreEmptyNames) {
    const SettingsContent back = ParseSettings(Record("", "1", "\n", false) + Record("", "2"));
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(Name(back.records[0]), "");
    EXPECT_EQ(Name(back.records[1]), "");
    EXPECT_EQ(back.records[1].values[COL_D1], 2.0f);
}

TEST(SettingsFormat, NamesAreCutToTheLimitAtACharacterBoundary) {
    const std::string euro = "\xe2\x82\xac"; // three bytes
    struct Case {
        std::string in;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {std::string(200, 'n'), std::string(29, 'n')},
        {std::string(29, 'n'), std::string(29, 'n')},
        {std::string(27, 'a') + euro, std::string(27, 'a')}, // 30 bytes: the euro sign goes
        {std::string(26, 'a') + euro + "b", std::string(26, 'a') + euro},
        {std::string(28, 'a') + "\xf0\x9f\x98\x80", std::string(28, 'a')},
        {std::string(40, '\x80'), std::string(29, '\x80')}, // not UTF-8: cut at the limit
        {"A\0B"s, "A"},
        {"line\nbreak", "line"},
        {"cr\rinside", "cr"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string(SettingsName(c.in)), c.kept) << c.in;
        const SettingsContent back = ParseSettings(Record(c.in));
        if (c.in.find('\n') != std::string::npos) continue; // a line break makes two lines
        ASSERT_EQ(back.count, 1) << c.in;
        EXPECT_EQ(Name(back.records[0]), c.kept) << c.in;
        // A NUL byte is told as one, a cut as a cut.
        const bool nul = c.in.find('\0') != std::string::npos;
        EXPECT_EQ((back.problems & SETTINGS_NAME_CUT) != 0, !nul && c.kept.size() != c.in.size());
        EXPECT_EQ((back.problems & SETTINGS_NAME_NUL) != 0, nul);
        if (nul) {
            EXPECT_EQ(back.damage[0].clampedValues, 2); // the byte where the name was cut
        }
    }
}

TEST(SettingsFormat, WriterKeepsEveryNameOnOneLine) {
    SettingsContent content;
    content.count = 2;
    content.records[0].name.fill('x'); // no terminator at all
    SetRecordName(content.records[1], "two\nlines");
    const SettingsContent back = ParseSettings(FormatSettings(content));
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(Name(back.records[0]), std::string(29, 'x'));
    EXPECT_EQ(Name(back.records[1]), "two");
}

} // namespace
