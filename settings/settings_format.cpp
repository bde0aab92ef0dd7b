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
    if (damage.problem != SETTINGS_NAME_CUT && damage.problem != SETTINGS_TOO_MANY &&
        content.firstBadLine == 0)
        content.firstBadLine = damage.line;
    if (content.damageCount < kSettingsDamageListed) content.damage[content.damageCount] = damage;
    ++content.damageCount;
}

} // namespace

SettingsContent ParseSettings(std::string_view bytes) {
    SettingsContent content;
    LineReader reader(bytes);
    SettingsRecord record;

    // A record is its fourteen lines. One with an unreadable value is passed
    // over whole and the next record starts where it would have. One with a
    // line missing or out of place (a known key on another key's line) would
    // shift every later record by that line, and the shifted lines can still
    // read as numbers: the next record start is looked for instead, so one
    // bad line costs one preset, not the presets after it.
    for (int number = 1; !reader.AtEnd(); ++number) {
        if (content.count == kMaxPresets) {
            NoteDamage(content,
                       {SETTINGS_TOO_MANY, number, reader.Number() + 1, reader.Number() + 1});
            break;
        }
        const LineReader start = reader;
        const std::optional<std::string_view> name = reader.Next();
        const int nameLine = reader.Number();
        SetRecordName(record, *name);
        const bool nameCut = SettingsName(*name).size() != name->size();

        SettingsDamage damage{};
        damage.record = number;
        damage.startLine = nameLine;
        damage.name = record.name;
        int badLine = 0;
        bool cut = false, outOfStep = false;
        for (std::size_t slot = 0; slot < kValueLines.size(); ++slot) {
            const ValueLine &value = kValueLines[slot];
            const LineReader before = reader;
            const std::optional<std::string_view> line = reader.Next();
            if (!line) {
                cut = true;
                break;
            }
            const int key = KnownKey(*line);
            // The VBIAS line's place holding the first line of a record: the
            // record is a line short and took the next one's name as its last
            // value (a name like "rate 3" reads as a number).
            const bool nextRecord =
                key < 0 && slot + 1 == kValueLines.size() && AtRecordStart(before);
            if ((key >= 0 && key != static_cast<int>(slot)) || nextRecord) {
                outOfStep = true;
                damage.line = reader.Number();
                damage.expectedKey = static_cast<int>(slot);
                damage.foundKey = nextRecord ? kRecordStart : key;
                break;
            }
            const std::optional<float> parsed = ParseValueLine(*line);
            if (!parsed) {
                if (badLine == 0) badLine = reader.Number();
                continue;
            }
            if (value.isSwitch)
                record.switches[value.index] = SwitchState(*parsed);
            else
                record.values[value.index] = *parsed;
        }
        if (outOfStep) {
            // Reading goes on at the first record start after this record's
            // first line, wherever the missing line left it.
            reader = start;
            reader.Next();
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
        if (nameCut) {
            damage.problem = SETTINGS_NAME_CUT;
            damage.line = nameLine;
            NoteDamage(content, damage);
        }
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
