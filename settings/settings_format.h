// The settings file's text: one 14-line record per preset entry, parsed and
// written without touching the panel, so it can be checked (and fuzzed) alone.
//
// A record, line by line: the entry's name; then one "key value" line per
// instrument control, keyed by its name, in the control table's order: D1, D2,
// C1, C2, PHS3_2633, AMP_2633_ON_OFF, PHS4_2611, AMP1_2633, AMP_2611,
// AMP_2611_ON_OFF, AMP_2622, AMP_2622_ON_OFF, VBIAS. Floats have six decimals,
// switches are 0 or 1. Records follow each other with no separator, and the
// file ends right after the last value (no line end).
#pragma once

#include "control/controls.h"
#include "control/presets.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The three output switches, in the order their lines appear in a record (the
// control table's order).
enum SettingsSwitch { SW_2633, SW_2611, SW_2622, kSettingsSwitches };

// The output switch (its row of the control table) whose state switch sw of a
// record holds.
constexpr const InstrumentControl &SettingsSwitchControl(int sw) {
    for (const InstrumentControl &c : InstrumentControls())
        if (c.kind == ControlKind::OutputSwitch && sw-- == 0) return c;
    return InstrumentControls().front(); // not reached for sw in 0..kSettingsSwitches-1
}

static_assert(CountInstrumentControls(ControlKind::OutputSwitch) == kSettingsSwitches);
static_assert(SettingsSwitchControl(SW_2633).name == "AMP_2633_ON_OFF" &&
              SettingsSwitchControl(SW_2611).name == "AMP_2611_ON_OFF" &&
              SettingsSwitchControl(SW_2622).name == "AMP_2622_ON_OFF");

struct SettingsRecord {
    std::array<char, kPresetNameMax + 1> name{}; // UTF-8, NUL-terminated
    std::array<float, kPresetColumns> values{};  // indexed by PresetColumn
    std::array<int, kSettingsSwitches> switches{};
};

// What a load found wrong with a file; several may hold at once.
enum SettingsProblem : unsigned {
    SETTINGS_NAME_CUT = 1u << 0,     // a name longer than kPresetNameMax bytes was shortened
    SETTINGS_TOO_MANY = 1u << 1,     // records beyond kMaxPresets were ignored
    SETTINGS_CUT_SHORT = 1u << 2,    // the file ended inside a record
    SETTINGS_NOT_A_NUMBER = 1u << 3, // a value line held no finite number
    SETTINGS_OUT_OF_STEP = 1u << 4,  // a line is missing or out of place
    // A record loaded on a guess: a line read by its place although its key is
    // none the program writes, or a name that reads as a value line the
    // program writes ("D1 0.110000").
    SETTINGS_GUESSED = 1u << 5,
    SETTINGS_OUT_OF_ORDER = 1u << 6,   // the record's lines were read by their keys
    SETTINGS_OUT_OF_RANGE = 1u << 7,   // a value outside its control's range was clamped
    SETTINGS_NAME_NUL = 1u << 8,       // a name held a NUL byte and was cut there
    SETTINGS_BYTE_ORDER_MARK = 1u << 9 // the file or a name began with one; it was passed over
};

// SettingsDamage::foundKey for a record's first line found where a value line
// belongs.
inline constexpr int kRecordStart = -1;

// One record that a load did not take as the file holds it.
struct SettingsDamage {
    SettingsProblem problem; // NOT_A_NUMBER, OUT_OF_STEP: skipped; CUT_SHORT, TOO_MANY:
                             // the load ended there; NAME_CUT: loaded with a shorter name
    int record;              // 1-based position of the record in the file
    int line;                // 1-based line of the fault (CUT_SHORT: the first line missing)
    int startLine = 0;       // 1-based line of the record's first line (its name)
    std::array<char, kPresetNameMax + 1> name{}; // the record's first line, as a name
    // OUT_OF_STEP: the value line that belongs at line (a SettingsKey index),
    // the one found there (an index, or kRecordStart), and the line where
    // reading went on (0: no record start followed; the load ended).
    int expectedKey = 0;
    int foundKey = 0;
    int resumeLine = 0;
    // GUESSED: the first line read by its place (0: none), the value line it
    // was read as (a SettingsKey index), how many such lines the record has,
    // and the value line the name reads as (-1: none).
    int guessedLine = 0;
    int guessedKey = 0;
    int guessedLines = 0;
    int nameKey = -1;
    // OUT_OF_RANGE: the first value clamped (its line is line, its key
    // expectedKey), what the file held, what it became, and how many values of
    // the record were clamped. NAME_NUL: the byte of the name where it was cut
    // (in clampedValues). OUT_OF_ORDER: resumeLine > 0 when the record's last
    // line and the next record's name had changed places.
    float fileValue = 0.0f;
    float clampedTo = 0.0f;
    int clampedValues = 0;
};
inline constexpr int kSettingsDamageListed = 10;

struct SettingsContent {
    std::array<SettingsRecord, kMaxPresets> records{};
    int count = 0;         // records loaded, 0..kMaxPresets
    unsigned problems = 0; // SettingsProblem bits
    int firstBadLine = 0;  // 1-based line of the first unreadable value or missing line; 0: none
    int damageCount = 0;   // faults found, every one counted (a record may have several)
    std::array<SettingsDamage, kSettingsDamageListed> damage{}; // the first of them, in file order
};

// Reads every record, at most kMaxPresets of them; LF and CR LF line ends are
// both accepted, and a UTF-8 byte-order mark at the start is passed over (and
// told). A record whose fourteen lines are all there but which holds a value
// that is not a finite number is skipped whole, and reading goes on with the
// next record. A record whose fourteen lines are one name and the thirteen
// value lines, each key once, in another order, is read by its keys (told).
// Else a value line is read by its place in the record; its key is checked
// against the keys the program writes: a line keyed as another value line of
// the record (a line missing or out of place) makes the record out of step,
// and reading goes on at the next record start, a line followed by a D1 line.
// A line with a key the program does not write is read by its place, and a
// name that reads as a value line the program writes is kept: both are told
// as guesses. A record's last line and the next record's name that changed
// places are read back in place (told). A value outside its control's range is
// clamped into it (told). A record that the end of the file cuts short ends
// the read.
SettingsContent ParseSettings(std::string_view bytes);

// The file's bytes for the first count records of content (count clamped to
// 0..kMaxPresets): empty for no records, no line end after the last value.
std::string FormatSettings(const SettingsContent &content);

// The key of value line `line` of a record (0: D1 ... 12: VBIAS), empty for
// another index.
std::string_view SettingsKey(int line);

// name cut to at most kPresetNameMax bytes without splitting a UTF-8 character,
// and ending at the first NUL or line-end character (a name is one line).
std::string_view SettingsName(std::string_view name);

// Stores SettingsName(name) into a record's name buffer.
void SetRecordName(SettingsRecord &record, std::string_view name);
