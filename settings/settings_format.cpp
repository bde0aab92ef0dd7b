#include "settings/settings_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// A record's value lines in file order: the key written, and where the value
// goes. There is one line per instrument control, in the control table's order.
struct ValueLine {
    std::string_view key;
    bool isSwitch;
    int index; // PresetColumn, or SettingsSwitch when isSwitch
};

constexpr auto kValueLines = [] {
    std::array<ValueLine, InstrumentControls().size()> lines{};
    int sw = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const InstrumentControl &c = InstrumentControls()[i];
        const bool isSwitch = c.kind == ControlKind::OutputSwitch;
        lines[i] = {c.name, isSwitch, isSwitch ? sw++ : c.column};
    }
    return lines;
}();

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Walks the file one line at a time. The last line needs no line end, and a CR
// before the LF belongs to the line end (files edited on Windows). A copy reads
// ahead without moving the original.
class LineReader {
  public:
    explicit LineReader(std::string_view bytes)
        : bytes_(bytes), contentEnd_(bytes.find_last_not_of("\r\n") + 1) {}

    std::optional<std::string_view> Next() {
        if (offset_ >= bytes_.size()) return std::nullopt;
        const std::string_view rest = bytes_.substr(offset_);
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        offset_ = end == std::string_view::npos ? bytes_.size() : offset_ + end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number_;
        return line;
    }

    // Nothing but line ends left: a file that ends with one (or a few) after
    // its last value holds no further record. Found once, not at every record:
    // a file of many records skipped one after another must not cost their
    // square.
    bool AtEnd() const { return offset_ >= contentEnd_; }
    // The number of the line read last (0 before the first).
    int Number() const { return number_; }

  private:
    std::string_view bytes_;
    std::size_t contentEnd_; // just past the last byte that is not a line end (0: none)
    std::size_t offset_ = 0;
    int number_ = 0;
};

// The key of a value line: its first blank-delimited word.
std::string_view KeyOf(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    std::size_t end = i;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    return line.substr(i, end - i);
}

// Which value line of a record a line's key names: its index in kValueLines,
// or -1 for a key the program does not write (such a line is read by its
// position, as the file format always allowed).
int KnownKey(std::string_view line) {
    const std::string_view key = KeyOf(line);
    for (std::size_t i = 0; i < kValueLines.size(); ++i)
        if (kValueLines[i].key == key) return static_cast<int>(i);
    return -1;
}

// Whether the next line of reader begins a record: it is followed by a D1
// line. Of two such lines in a row the second is the start: the first is the
// line before a record whose name looks like a D1 line ("D1 0.5").
bool AtRecordStart(LineReader reader) {
    if (!reader.Next()) return false;
    const std::optional<std::string_view> first = reader.Next();
    if (!first || KnownKey(*first) != 0) return false;
    const std::optional<std::string_view> second = reader.Next();
    return !second || KnownKey(*second) != 0;
}

// The key index of the next line of reader, -1 for none or an unknown key.
int NextKey(LineReader reader) {
    const std::optional<std::string_view> line = reader.Next();
    return line ? KnownKey(*line) : -1;
}

// "key value": the key was checked by the caller; the value must be a finite
// number and the whole rest of the line.
std::optional<float> ParseValueLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    const std::size_t keyStart = i;
    while (i < line.size() && !IsBlank(line[i]))
        ++i;
    if (i == keyStart || i == line.size()) return std::nullopt;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    std::size_t end = line.size();
    while (end > i && IsBlank(line[end - 1]))
        --end;

    const char *first = line.data() + i;
    const char *last = line.data() + end;
    const bool plus = first != last && *first == '+'; // from_chars takes no plus sign
    if (plus) ++first;
    if (first == last || (plus && *first == '-')) return std::nullopt;
    float value = 0.0f;
    const auto [stop, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (stop != last) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small for a float is zero; too large is no usable value.
        double wide = 0.0;
        std::from_chars(first, last, wide, std::chars_format::general);
        if (!(std::fabs(wide) < 1.0)) return std::nullopt;
        return std::signbit(wide) ? -0.0f : 0.0f;
    }
    if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The value is truncated toward zero and the check box is set by whatever is
// left other than zero (as setting it to that int would), without converting an
// out-of-range float to int.
constexpr int SwitchState(float value) {
    return value >= 1.0f || value <= -1.0f ? 1 : 0;
}

void AppendFloat(std::string &out, float value) {
    // Six decimals of the value widened to double, independent of the locale
    // (a decimal comma would make the file unreadable elsewhere).
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                      static_cast<double>(value), std::chars_format::fixed, 6);
    out.append(buffer.data(), result.ptr);
}

void AppendInt(std::string &out, int value) {
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

} // namespace

std::string_view SettingsKey(int line) {
    return line >= 0 && line < static_cast<int>(kValueLines.size()) ? kValueLines[line].key
                                                                    : std::string_view();
}

std::string_view SettingsName(std::string_view name) {
    name = name.substr(0, name.find_first_of(std::string_view("\0\r\n", 3)));
    return name.substr(0, PresetNameLength(name));
}

void SetRecordName(SettingsRecord &record, std::string_view name) {
    const std::string_view kept = SettingsName(name);
    record.name.fill('\0');
    kept.copy(record.name.data(), kept.size());
}

namespace {

void NoteDamage(SettingsContent &content, const SettingsDamage &damage) {
    content.problems |= damage.problem;
    // The first line the load could not take at all (guesses were taken).
    const unsigned unread = SETTINGS_NOT_A_NUMBER | SETTINGS_OUT_OF_STEP | SETTINGS_CUT_SHORT;
    if ((damage.problem & unread) != 0 && content.firstBadLine == 0)
        content.firstBadLine = damage.line;
    if (content.damageCount < kSettingsDamageListed) content.damage[content.damageCount] = damage;
    ++content.damageCount;
}

// The value line the program would write for a value read from a line of key
// `key`: what a name must equal to read as one of them.
std::string WrittenLine(int key, float value) {
    std::string line(kValueLines[key].key);
    line.push_back(' ');
    if (kValueLines[key].isSwitch)
        AppendInt(line, SwitchState(value));
    else
        AppendFloat(line, value);
    return line;
}

// Which value line the program writes a name reads as ("D1 0.110000": 0), or
// -1. Only the program's own form counts: a name like "D1 0.5" is a name.
int NameReadsAsValueLine(std::string_view name) {
    const int key = KnownKey(name);
    if (key < 0) return -1;
    const std::optional<float> value = ParseValueLine(name);
    return value && WrittenLine(key, *value) == name ? key : -1;
}

// The control a value line sets, for its range.
const InstrumentControl &ControlOf(int key) {
    return InstrumentControls()[static_cast<std::size_t>(key)];
}

// Stores the value of line `key` into record, clamped into its control's range
// (as the control would hold it, and so save it); the first clamp of the
// record is noted in range.
void Store(SettingsRecord &record, int key, float value, int line, SettingsDamage &range) {
    const ValueLine &slot = kValueLines[key];
    if (slot.isSwitch) {
        record.switches[slot.index] = SwitchState(value);
        return;
    }
    const InstrumentControl &control = ControlOf(key);
    // A panel-wide column only travels through the file (no preset takes it
    // from its control): whatever it holds is kept as it is.
    if (!control.perPreset) {
        record.values[slot.index] = value;
        return;
    }
    const float low = static_cast<float>(control.minimum);
    const float high = static_cast<float>(control.maximum);
    const float kept = std::clamp(value, low, high);
    if (kept != value) {
        if (range.clampedValues++ == 0) {
            range.line = line;
            range.expectedKey = key;
            range.fileValue = value;
            range.clampedTo = kept;
        }
    }
    record.values[slot.index] = kept;
}

// The name of a record from its line: cut at a NUL byte (told as such) or to
// the name limit (told as a cut). A byte-order mark before it (two files
// joined into one) is no part of it: saved first in a file it would be passed
// over at the next load, and the name would change then.
void TakeName(SettingsRecord &record, std::string_view line, int lineNumber,
              SettingsDamage &nameDamage) {
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        line.remove_prefix(kByteOrderMark.size());
        nameDamage.problem = SETTINGS_BYTE_ORDER_MARK;
    }
    SetRecordName(record, line);
    nameDamage.line = lineNumber;
    nameDamage.name = record.name;
    const auto nul = line.find('\0');
    if (nul != std::string_view::npos && nul <= kPresetNameMax) {
        nameDamage.problem = SETTINGS_NAME_NUL;
        nameDamage.clampedValues = static_cast<int>(nul) + 1;
    } else if (SettingsName(line).size() != line.size()) {
        nameDamage.problem = SETTINGS_NAME_CUT;
    }
}

// What a loaded record adds to the damage told: its clamps and its name.
void NoteLoaded(SettingsContent &content, const SettingsDamage &base, SettingsDamage range,
                SettingsDamage nameDamage) {
    if (range.clampedValues > 0) {
        range.problem = SETTINGS_OUT_OF_RANGE;
        range.record = base.record;
        range.startLine = base.startLine;
        range.name = base.name;
        NoteDamage(content, range);
    }
    if (nameDamage.problem != SettingsProblem{}) {
        nameDamage.record = base.record;
        nameDamage.startLine = base.startLine;
        NoteDamage(content, nameDamage);
    }
}

// The record at reader read by its keys: its fourteen lines are one line with
// no known key (the name) and each value line once, not in the written order.
// True when it was (loaded, or skipped for a value that is not a number);
// reader then stands after it. False, reader unmoved, when it is no such
// record.
bool ReadByKeys(LineReader &reader, int number, SettingsContent &content) {
    constexpr std::size_t kLines = kValueLines.size() + 1;
    LineReader r = reader;
    std::array<std::string_view, kLines> lines{};
    std::array<int, kLines> numbers{};
    LineReader beforeLast = r;
    for (std::size_t i = 0; i < kLines; ++i) {
        if (i + 1 == kLines) beforeLast = r;
        const std::optional<std::string_view> line = r.Next();
        if (!line) return false;
        lines[i] = *line;
        numbers[i] = r.Number();
    }
    int nameAt = -1;
    std::array<int, kValueLines.size()> at{};
    at.fill(-1);
    for (std::size_t i = 0; i < kLines; ++i) {
        const int key = KnownKey(lines[i]);
        int &place = key < 0 ? nameAt : at[static_cast<std::size_t>(key)];
        if (place >= 0) return false;
        place = static_cast<int>(i);
    }
    // A name found last is the next record's: this one lacks its own. So is a
    // last line that starts a record (a name like "D1 0.5" before its D1
    // line): it is no stand-in for this record's missing D1 line.
    if (nameAt < 0 || nameAt + 1 == static_cast<int>(kLines)) return false;
    if (AtRecordStart(beforeLast)) return false;
    int firstMoved = nameAt == 0 ? -1 : 0;
    for (std::size_t k = 0; k < at.size() && firstMoved < 0; ++k)
        if (at[k] != static_cast<int>(k) + 1) firstMoved = static_cast<int>(k) + 1;
    if (firstMoved < 0) return false; // in order: the ordinary read takes it

    SettingsRecord record;
    SettingsDamage damage{};
    damage.record = number;
    damage.startLine = numbers[0];
    SettingsDamage nameDamage{};
    TakeName(record, lines[static_cast<std::size_t>(nameAt)],
             numbers[static_cast<std::size_t>(nameAt)], nameDamage);
    damage.name = record.name;
    SettingsDamage range{};
    for (std::size_t k = 0; k < at.size(); ++k) {
        const std::size_t i = static_cast<std::size_t>(at[k]);
        const std::optional<float> parsed = ParseValueLine(lines[i]);
        if (!parsed) {
            damage.problem = SETTINGS_NOT_A_NUMBER;
            damage.line = numbers[i];
            NoteDamage(content, damage);
            reader = r;
            return true;
        }
        Store(record, static_cast<int>(k), *parsed, numbers[i], range);
    }
    damage.problem = SETTINGS_OUT_OF_ORDER;
    damage.line = numbers[static_cast<std::size_t>(firstMoved)];
    NoteDamage(content, damage);
    NoteLoaded(content, damage, range, nameDamage);
    content.records[content.count++] = record;
    reader = r;
    return true;
}

} // namespace

SettingsContent ParseSettings(std::string_view bytes) {
    SettingsContent content;
    // Some editors start a UTF-8 file with a byte-order mark: no part of the
    // first name, and a save writes none.
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bytes.remove_prefix(kByteOrderMark.size());
        NoteDamage(content, {SETTINGS_BYTE_ORDER_MARK, 1, 1});
    }
    LineReader reader(bytes);
    SettingsRecord record;
    // The next record's name, when the last line of a record was found after
    // it (the two lines changed places), and its line.
    std::optional<std::string_view> pendingName;
    int pendingNameLine = 0;

    // A record is its fourteen lines. One with an unreadable value is passed
    // over whole and the next record starts where it would have. One with a
    // line missing or out of place (a known key on another key's line) would
    // shift every later record by that line, and the shifted lines can still
    // read as numbers: unless its lines can be read by their keys, the next
    // record start is looked for instead, so one bad line costs one preset,
    // not the presets after it.
    for (int number = 1; pendingName || !reader.AtEnd(); ++number) {
        if (content.count == kMaxPresets) {
            const int line = pendingName ? pendingNameLine : reader.Number() + 1;
            NoteDamage(content, {SETTINGS_TOO_MANY, number, line, line});
            break;
        }
        if (!pendingName && ReadByKeys(reader, number, content)) continue;
        const LineReader start = reader;
        std::string_view name;
        int nameLine = 0;
        const bool nameFromReader = !pendingName;
        if (pendingName) {
            name = *pendingName;
            nameLine = pendingNameLine;
            pendingName.reset();
        } else {
            name = *reader.Next();
            nameLine = reader.Number();
        }
        record = SettingsRecord{};
        SettingsDamage nameDamage{};
        TakeName(record, name, nameLine, nameDamage);

        SettingsDamage damage{};
        damage.record = number;
        damage.startLine = nameLine;
        damage.name = record.name;
        damage.nameKey = NameReadsAsValueLine(name);
        SettingsDamage range{};
        int badLine = 0;
        bool cut = false, outOfStep = false, swappedWithNext = false;
        for (std::size_t slot = 0; slot < kValueLines.size(); ++slot) {
            const LineReader before = reader;
            const std::optional<std::string_view> line = reader.Next();
            if (!line) {
                cut = true;
                break;
            }
            const int lineNumber = reader.Number();
            const int key = KnownKey(*line);
            const bool last = slot + 1 == kValueLines.size();
            // The last line's place holding the first line of a record: the
            // record is a line short and took the next one's name as its last
            // value (a name like "rate 3" reads as a number).
            const bool nextRecord = key < 0 && last && AtRecordStart(before);
            if ((key >= 0 && key != static_cast<int>(slot)) || nextRecord) {
                outOfStep = true;
                damage.line = lineNumber;
                damage.expectedKey = static_cast<int>(slot);
                damage.foundKey = nextRecord ? kRecordStart : key;
                break;
            }
            std::string_view valueLine = *line;
            int valueLineNumber = lineNumber;
            if (key < 0 && last) {
                // The last line and the next record's name changed places: the
                // line after this one is the last line, and a record follows it.
                LineReader ahead = reader;
                const std::optional<std::string_view> following = ahead.Next();
                if (following && KnownKey(*following) == static_cast<int>(slot) &&
                    NextKey(ahead) == 0) {
                    pendingName = *line;
                    pendingNameLine = lineNumber;
                    valueLine = *following;
                    reader = ahead;
                    valueLineNumber = reader.Number();
                    swappedWithNext = true;
                }
            }
            if (key < 0 && !swappedWithNext) {
                // Read by its place: a guess, told.
                if (damage.guessedLines++ == 0) {
                    damage.guessedLine = lineNumber;
                    damage.guessedKey = static_cast<int>(slot);
                }
            }
            const std::optional<float> parsed = ParseValueLine(valueLine);
            if (!parsed) {
                if (badLine == 0) badLine = valueLineNumber;
                continue;
            }
            Store(record, static_cast<int>(slot), *parsed, valueLineNumber, range);
        }
        if (outOfStep) {
            // Reading goes on at the first record start after this record's
            // first line, wherever the missing line left it.
            reader = start;
            if (nameFromReader) reader.Next();
            while (!reader.AtEnd() && !AtRecordStart(reader))
                reader.Next();
            damage.problem = SETTINGS_OUT_OF_STEP;
            damage.resumeLine = reader.AtEnd() ? 0 : reader.Number() + 1;
            NoteDamage(content, damage);
            continue;
        }
        // The first fault in the record is the one told. Without its fourteen
        // lines there is no telling where a next record would start: the load
        // ends there.
        if (badLine != 0) {
            damage.problem = SETTINGS_NOT_A_NUMBER;
            damage.line = badLine;
            NoteDamage(content, damage);
        } else if (cut) {
            damage.problem = SETTINGS_CUT_SHORT;
            damage.line = reader.Number() + 1;
            NoteDamage(content, damage);
        }
        if (cut) break;
        if (badLine != 0) continue;
        if (swappedWithNext) {
            SettingsDamage swapped = damage;
            swapped.problem = SETTINGS_OUT_OF_ORDER;
            swapped.line = pendingNameLine;
            swapped.resumeLine = pendingNameLine + 1;
            swapped.expectedKey = static_cast<int>(kValueLines.size()) - 1;
            NoteDamage(content, swapped);
        }
        if (damage.guessedLines > 0 || damage.nameKey >= 0) {
            damage.problem = SETTINGS_GUESSED;
            damage.line = nameLine;
            NoteDamage(content, damage);
        }
        NoteLoaded(content, damage, range, nameDamage);
        content.records[content.count++] = record;
    }
    return content;
}

std::string FormatSettings(const SettingsContent &content) {
    const int count = content.count < 0 ? 0 : std::min(content.count, kMaxPresets);
    std::string out;
    out.reserve(static_cast<std::size_t>(count) * 256);
    for (int k = 0; k < count; ++k) {
        const SettingsRecord &record = content.records[k];
        const std::string_view stored(record.name.data(),
                                      ::strnlen(record.name.data(), record.name.size()));
        out.append(SettingsName(stored));
        for (const ValueLine &slot : kValueLines) {
            out.push_back('\n');
            out.append(slot.key);
            out.push_back(' ');
            if (slot.isSwitch)
                AppendInt(out, record.switches[slot.index]);
            else
                AppendFloat(out, record.values[slot.index]);
        }
        if (k + 1 < count) out.push_back('\n');
    }
    return out;
}
