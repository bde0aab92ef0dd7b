// SCPI program messages read into the command port's commands; see scpi.h.
#include "remote/scpi.h"

#include "control/controls.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace scpi {

namespace {

struct ErrorEntry {
    int code;
    std::string_view text;
};

// ErrorText searches this table in order; a code absent from it reads as "Unknown error".
constexpr std::array kErrorTexts{
    ErrorEntry{kNoError, "No error"},
    ErrorEntry{kCommandError, "Command error"},
    ErrorEntry{kInvalidCharacter, "Invalid character"},
    ErrorEntry{kSyntaxError, "Syntax error"},
    ErrorEntry{kInvalidSeparator, "Invalid separator"},
    ErrorEntry{kDataTypeError, "Data type error"},
    ErrorEntry{kParameterNotAllowed, "Parameter not allowed"},
    ErrorEntry{kMissingParameter, "Missing parameter"},
    ErrorEntry{kHeaderSeparatorError, "Header separator error"},
    ErrorEntry{kUndefinedHeader, "Undefined header"},
    ErrorEntry{kInvalidSuffix, "Invalid suffix"},
    ErrorEntry{kSuffixNotAllowed, "Suffix not allowed"},
    ErrorEntry{kStringDataError, "String data error"},
    ErrorEntry{kInvalidStringData, "Invalid string data"},
    ErrorEntry{kExecutionError, "Execution error"},
    ErrorEntry{kSettingsConflict, "Settings conflict"},
    ErrorEntry{kDataOutOfRange, "Data out of range"},
    ErrorEntry{kTooMuchData, "Too much data"},
    ErrorEntry{kIllegalParameterValue, "Illegal parameter value"},
    ErrorEntry{kHardwareError, "Hardware error"},
    ErrorEntry{kHardwareMissing, "Hardware missing"},
    ErrorEntry{kMassStorageError, "Mass storage error"},
    ErrorEntry{kSelfTestFailed, "Self-test failed"},
    ErrorEntry{kQueueOverflow, "Queue overflow"},
    ErrorEntry{kQueryInterrupted, "Query INTERRUPTED"},
    ErrorEntry{kQueryUnterminated, "Query UNTERMINATED"},
    ErrorEntry{kQueryDeadlocked, "Query DEADLOCKED"},
    ErrorEntry{kInputBufferOverrun, "Input buffer overrun"},
};

using enum CommandId;
// Each entry gives the id, the header with its short form in capitals, whether it can be set,
// whether it can be queried, its parameter type and an optional unit: *IDN is query only, *CLS set
// only. FindPath returns the first matching entry, and two entries with one id are aliases
// (SYSTem:ERRor and SYSTem:ERRor:NEXT).
constexpr std::array kCommandSet{
    // IEEE 488.2 common commands.
    CommandDef{ClearStatus, "*CLS", true, false, ParamType::None},
    CommandDef{EventEnable, "*ESE", true, true, ParamType::Number},
    CommandDef{EventStatus, "*ESR", false, true, ParamType::None},
    CommandDef{Identify, "*IDN", false, true, ParamType::None},
    CommandDef{OperationDone, "*OPC", true, true, ParamType::None},
    CommandDef{Options, "*OPT", false, true, ParamType::None},
    CommandDef{Reset, "*RST", true, false, ParamType::None},
    CommandDef{ServiceEnable, "*SRE", true, true, ParamType::Number},
    CommandDef{StatusByte, "*STB", false, true, ParamType::None},
    CommandDef{SelfTest, "*TST", false, true, ParamType::None},
    CommandDef{Wait, "*WAI", true, false, ParamType::None},
    // SCPI-1999's required subsystems.
    CommandDef{NextError, "SYSTem:ERRor", false, true, ParamType::None},
    CommandDef{NextError, "SYSTem:ERRor:NEXT", false, true, ParamType::None},
    CommandDef{Version, "SYSTem:VERSion", false, true, ParamType::None},
    CommandDef{OperationEvent, "STATus:OPERation", false, true, ParamType::None},
    CommandDef{OperationEvent, "STATus:OPERation:EVENt", false, true, ParamType::None},
    CommandDef{OperationCondition, "STATus:OPERation:CONDition", false, true, ParamType::None},
    CommandDef{OperationEnable, "STATus:OPERation:ENABle", true, true, ParamType::Number},
    CommandDef{QuestionableEvent, "STATus:QUEStionable", false, true, ParamType::None},
    CommandDef{QuestionableEvent, "STATus:QUEStionable:EVENt", false, true, ParamType::None},
    CommandDef{QuestionableCondition, "STATus:QUEStionable:CONDition", false, true,
               ParamType::None},
    CommandDef{QuestionableEnable, "STATus:QUEStionable:ENABle", true, true, ParamType::Number},
    CommandDef{StatusPreset, "STATus:PRESet", true, false, ParamType::None},
    // The instrument.
    CommandDef{Connected, "SYSTem:CONNected", false, true, ParamType::None},
    CommandDef{Save, "SYSTem:SAVE", true, false, ParamType::None},
    CommandDef{ClockSource, "CLOCk:SOURce", true, true, ParamType::Word},
    CommandDef{ClockBand, "CLOCk:BAND", true, true, ParamType::Number},
    CommandDef{ClockReference, "CLOCk:REFerence", false, true, ParamType::None},
    CommandDef{SyncDivider, "SYNC:DIVider", true, true, ParamType::Number},
    CommandDef{SyncMode, "SYNC:MODE", true, true, ParamType::Word},
    CommandDef{PrbsPattern, "PRBS:PATTern", true, true, ParamType::Number},
    CommandDef{PrbsReset, "PRBS:RESet", true, false, ParamType::None},
    CommandDef{Analog, "ANALog:<name>", true, true, ParamType::Number, "V"},
    CommandDef{OutputData1, "OUTPut:DATA1", true, true, ParamType::Boolean},
    CommandDef{OutputClock1, "OUTPut:CLOCk1", true, true, ParamType::Boolean},
    CommandDef{OutputData2, "OUTPut:DATA2", true, true, ParamType::Boolean},
    CommandDef{PresetCatalog, "PRESet:CATalog", false, true, ParamType::None},
    CommandDef{PresetSelect, "PRESet:SELect", true, true, ParamType::TextOrNumber},
    CommandDef{PresetAdd, "PRESet:ADD", true, false, ParamType::Text},
    CommandDef{PresetDelete, "PRESet:DELete", true, false, ParamType::None},
};

// A unit suffix and what it multiplies by: SCPI's M is milli (but for ohms
// and hertz, which no command here takes).
struct UnitSuffix {
    // unit is compared with the definition's unit, suffix with what the client wrote (ignoring
    // case), and scale converts to the unit.
    std::string_view unit;
    std::string_view suffix;
    double scale;
};
// Only volts take a suffix: "1500mV" becomes 1500 × 1e-3 = 1.5, and since the match ignores case
// "MV" means the same.
constexpr std::array kSuffixes{
    UnitSuffix{"V", "V", 1.0},
    UnitSuffix{"V", "MV", 1e-3},
};

// The order matters: KeywordOf maps the matched index onto Minimum, Maximum, Default in this
// order, and the capitals give MIN, MAX and DEF as short forms.
constexpr std::array<std::string_view, 3> kNumericKeywords{"MINimum", "MAXimum", "DEFault"};

// The analog controls a preset captures, by their names in the control table.
constexpr bool IsAnalog(const InstrumentControl &c) {
    return (c.kind == ControlKind::Dac || c.kind == ControlKind::Pot) && c.perPreset;
}
// Counted at compile time so that kAnalogNames is sized exactly for the names it gathers.
constexpr std::size_t kAnalogCount = static_cast<std::size_t>(
    std::count_if(InstrumentControls().begin(), InstrumentControls().end(), IsAnalog));
// Names in the control table's order; "<name>" in ANALog:<name> matches any of them.
constexpr auto kAnalogNames = [] {
    std::array<std::string_view, kAnalogCount> names{};
    std::size_t n = 0;
    for (const InstrumentControl &c : InstrumentControls())
        if (IsAnalog(c)) names[n++] = c.name;
    return names;
}();

// The one header node matched against kAnalogNames instead of as a mnemonic.
constexpr std::string_view kNameNode = "<name>";

// Plain ASCII tests: the C library's would follow the locale Qt sets.
bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsMnemonicChar(char c) {
    return IsAlpha(c) || IsDigit(c) || c == '_';
}
bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A mnemonic and its numeric suffix: "CLOCk1" -> "CLOCk", "1".
std::pair<std::string_view, std::string_view> SplitSuffix(std::string_view m) {
    // Strips trailing digits only: "DATA" gives "DATA" and an empty suffix, "12" gives an empty
    // name and "12".
    std::size_t end = m.size();
    while (end > 0 && IsDigit(m[end - 1]))
        --end;
    return {m.substr(0, end), m.substr(end)};
}

// A word must start with a letter, so "1A" is not one.
bool IsWord(std::string_view t) {
    return !t.empty() && IsAlpha(t[0]) && std::all_of(t.begin(), t.end(), IsMnemonicChar);
}

// How many leading bytes of t form a decimal number as ParseDecimal reads it
// (an exponent only where digits follow its E); 0 for none.
std::size_t NumberLength(std::string_view t) {
    // Examples: "1.5V" gives 3; "1e-3" gives 4; "1e" gives 1, the bare E being left out; ".5"
    // gives 2; "." and "-" give 0.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && IsDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && IsDigit(t[j])) {
            while (j < t.size() && IsDigit(t[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

// One command as written, before its header is looked up.
struct Unit {
    // common marks a leading '*', absolute a leading ':'; nodes are views into the line being
    // read.
    bool common = false;
    bool absolute = false;
    bool query = false;
    std::vector<std::string_view> nodes;
    std::vector<Parameter> params;
};

// Reads one line left to right through the index i_; the nodes it gathers point into the line,
// which must outlive them.
class Reader {
  public:
    explicit Reader(std::string_view line) : s_(line) {}

    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    void skipSpace() {
        while (!atEnd() && IsSpace(s_[i_]))
            ++i_;
    }
    bool atUnitEnd() const { return atEnd() || s_[i_] == ';'; }
    void skip() { ++i_; }

    // Reads a header (an optional '*' or ':', mnemonics joined by ':', an optional '?') and then
    // comma-separated parameters, stopping at ';' or the end. "CLOC:SOUR INT" gives nodes {CLOC,
    // SOUR} and one word parameter. A return of kNoError means success.
    int readUnit(Unit *u) {
        if (peek() == '*') {
            u->common = true;
            ++i_;
        } else if (peek() == ':') {
            u->absolute = true;
            ++i_;
        }
        for (;;) {
            const std::size_t start = i_;
            // Each node must start with a letter, so "::X" and "*1" fail here.
            if (!IsAlpha(peek())) return characterError(kSyntaxError);
            while (!atEnd() && IsMnemonicChar(s_[i_]))
                ++i_;
            u->nodes.push_back(s_.substr(start, i_ - start));
            // A common header is a single node: "*ESE:X" stops at the ':' and then fails the
            // separator check below.
            if (peek() == ':' && !u->common) {
                ++i_;
                continue;
            }
            break;
        }
        if (peek() == '?') {
            u->query = true;
            ++i_;
        }
        // A header must be followed by white space or the unit's end: "OUTP:DATA1,1" fails here.
        if (!atUnitEnd() && !IsSpace(peek())) return characterError(kHeaderSeparatorError);
        skipSpace();
        if (atUnitEnd()) return kNoError;
        for (;;) {
            Parameter p;
            if (int e = readParameter(&p)) return e;
            u->params.push_back(std::move(p));
            skipSpace();
            if (atUnitEnd()) return kNoError;
            // Parameters are separated only by commas: "1 2" fails here.
            if (peek() != ',') return characterError(kInvalidSeparator);
            ++i_;
            skipSpace();
        }
    }

  private:
    // Bytes outside strings are printable ASCII; anything else is reported as
    // such rather than as the syntax it happens to break.
    int characterError(int otherwise) const {
        // A byte of 0x80 or above where reading stopped is reported as an invalid character,
        // whatever error reading would otherwise report.
        return static_cast<unsigned char>(peek()) >= 0x80 ? kInvalidCharacter : otherwise;
    }

    // A quoted parameter is read as a string. Otherwise the token runs to white space, ',' or ';'
    // and is classified as: a number, perhaps with a unit after white space; a number with letters
    // attached; a word; or, failing all of these, a data type error.
    int readParameter(Parameter *p) {
        const char c = peek();
        if (c == '"' || c == '\'') return readString(c, p);
        const std::size_t start = i_;
        while (!atEnd() && !IsSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != ';') {
            const char t = s_[i_];
            if (!IsMnemonicChar(t) && t != '+' && t != '-' && t != '.') return kInvalidCharacter;
            ++i_;
        }
        const std::string_view token = s_.substr(start, i_ - start);
        if (token.empty()) return kSyntaxError; // ",," or a ',' at the end
        p->text = token;
        const std::size_t numberLength = NumberLength(token);
        if (numberLength == token.size()) {
            // A unit may follow after white space: "1.5 V".
            const std::size_t after = i_;
            skipSpace();
            const std::size_t unit = i_;
            while (!atEnd() && IsAlpha(s_[i_]))
                ++i_;
            if (i_ > unit && (atUnitEnd() || IsSpace(peek()) || peek() == ',')) {
                p->suffix = s_.substr(unit, i_ - unit);
                p->text = s_.substr(start, i_ - start);
            } else {
                i_ = after;
            }
        } else if (numberLength > 0 && Upper(token[numberLength]) != 'E' &&
                   std::all_of(token.begin() + static_cast<std::ptrdiff_t>(numberLength),
                               token.end(), IsAlpha)) {
            p->suffix = token.substr(numberLength); // "1.5V", "1500mV"
        } else if (IsWord(token)) {
            p->kind = Parameter::Kind::Word;
            return kNoError;
        } else {
            return kDataTypeError;
        }
        // Only the number part is parsed; any suffix is scaled later by CheckParameters.
        const std::optional<double> n = ParseDecimal(token.substr(0, numberLength));
        if (!n) return kDataTypeError;
        p->kind = Parameter::Kind::Number;
        p->number = *n;
        return kNoError;
    }

    // A doubled quote of the opening kind stands for one ('it''s' reads it's), and the other kind
    // is kept as is; a string left open is a string data error, and invalid UTF-8 an invalid
    // string data error.
    int readString(char quote, Parameter *p) {
        ++i_;
        std::string text;
        for (;;) {
            if (atEnd()) return kStringDataError;
            const char c = s_[i_++];
            if (c == quote) {
                // A quote not followed by another closes the string.
                if (peek() != quote) break;
                ++i_;
            }
            text.push_back(c);
        }
        if (!IsUtf8(text)) return kInvalidStringData;
        p->kind = Parameter::Kind::Text;
        p->text = std::move(text);
        return kNoError;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// The definition's nodes match the given ones; the analog name, if any, goes to name.
bool MatchPath(std::string_view path, std::span<const std::string_view> given, std::string *name) {
    // Walks the definition's nodes split at ':', each against the given node at the same position;
    // both lists must end together, so a given path longer or shorter than the definition fails.
    // For "<name>" the table's spelling is stored, not the client's.
    std::size_t k = 0;
    while (!path.empty()) {
        const std::size_t colon = path.find(':');
        const std::string_view node = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
        if (k >= given.size()) return false;
        if (node == kNameNode) {
            const auto it =
                std::find_if(kAnalogNames.begin(), kAnalogNames.end(),
                             [&](std::string_view n) { return EqualIgnoringCase(n, given[k]); });
            if (it == kAnalogNames.end()) return false;
            *name = *it;
        } else if (!MatchesMnemonic(node, given[k])) {
            return false;
        }
        ++k;
    }
    return k == given.size();
}

// Common headers are compared whole after the '*', ignoring case and with no short form. Otherwise
// the first definition in table order whose path matches wins.
const CommandDef *FindPath(std::span<const std::string_view> nodes, bool common,
                           std::string *name) {
    for (const CommandDef &def : kCommandSet) {
        const bool defCommon = def.path.front() == '*';
        if (common != defCommon) continue;
        if (common ? (nodes.size() == 1 && EqualIgnoringCase(def.path.substr(1), nodes[0]))
                   : MatchPath(def.path, nodes, name))
            return &def;
    }
    return nullptr;
}

bool IsNumericKeyword(const Parameter &p) {
    return KeywordOf(p) != NumericKeyword::None;
}

// Written all in capitals, so its only accepted spelling is NONE, in any case.
constexpr std::array<std::string_view, 1> kNoneWord{"NONE"};

// Checks the parameters against the definition and brings a number with a
// unit suffix to the command's unit.
int CheckParameters(const CommandDef &def, bool query, std::vector<Parameter> &params) {
    const bool numeric = def.param == ParamType::Number || def.param == ParamType::TextOrNumber;
    if (query) {
        // A numeric setting's limits and default can be asked for: ANAL:D1? MAX.
        if (params.empty()) return kNoError;
        // A query takes either no parameter or one MIN/MAX/DEF keyword, and the keyword only on a
        // numeric setting.
        return numeric && params.size() == 1 && IsNumericKeyword(params[0]) ? kNoError
                                                                            : kParameterNotAllowed;
    }
    const ParamType type = def.param;
    // No parameter is allowed on a None command, exactly one on any other: a missing one is
    // kMissingParameter, a second one kParameterNotAllowed.
    if (type == ParamType::None) return params.empty() ? kNoError : kParameterNotAllowed;
    if (params.empty()) return kMissingParameter;
    if (params.size() > 1) return kParameterNotAllowed;
    using Kind = Parameter::Kind;
    Parameter &p = params[0];
    const Kind kind = p.kind;
    bool fits = false;
    switch (type) {
    case ParamType::Number:
        // A number or MIN/MAX/DEF fits; any other word is a data type error.
        fits = kind == Kind::Number || IsNumericKeyword(p);
        break;
    case ParamType::Word:
        fits = kind == Kind::Word;
        break;
    case ParamType::Boolean:
        // Any word or number fits here; which of them mean on or off is not decided here.
        fits = kind == Kind::Word || kind == Kind::Number;
        break;
    case ParamType::Text:
        fits = kind == Kind::Text;
        break;
    case ParamType::TextOrNumber:
        // Quoted text, a number, MIN/MAX/DEF or NONE all fit.
        fits = kind == Kind::Text || kind == Kind::Number || IsNumericKeyword(p) || IsNoneWord(p);
        break;
    case ParamType::None:
        break;
    }
    if (!fits) return kDataTypeError;
    // Words, text and bare numbers are done; only a number with a suffix goes on.
    if (kind != Kind::Number || p.suffix.empty()) return kNoError;
    // A suffix on a command without a unit, as in "PRBS:PATT 7V", is refused.
    if (def.unit.empty()) return kSuffixNotAllowed;
    for (const UnitSuffix &u : kSuffixes) {
        // "1500mV" on a volt command scales to 1.5; a suffix missing from the table, like "kV",
        // falls through to kInvalidSuffix.
        if (u.unit == def.unit && EqualIgnoringCase(u.suffix, p.suffix)) {
            p.number *= u.scale;
            return kNoError;
        }
    }
    return kInvalidSuffix;
}

} // namespace

std::string_view ErrorText(int code) {
    for (const ErrorEntry &e : kErrorTexts)
        if (e.code == code) return e.text;
    return "Unknown error";
}

bool IsNoneWord(const Parameter &p) {
    return p.kind == Parameter::Kind::Word && MatchChoice(p.text, kNoneWord).has_value();
}

// The matched index maps onto the enum in the order of kNumericKeywords.
NumericKeyword KeywordOf(const Parameter &p) {
    if (p.kind != Parameter::Kind::Word) return NumericKeyword::None;
    const std::optional<std::size_t> k = MatchChoice(p.text, kNumericKeywords);
    if (!k) return NumericKeyword::None;
    constexpr std::array kKeywords{NumericKeyword::Minimum, NumericKeyword::Maximum,
                                   NumericKeyword::Default};
    return kKeywords[*k];
}

// A ring buffer of kCapacity slots starting at first_. When full, the newest entry is overwritten
// with kQueueOverflow and its detail dropped, the oldest being kept: with first_ = 2 that is slot
// (2 + kCapacity − 1) % kCapacity = 1. Further overflows rewrite that same slot, so the queue
// holds one overflow entry at most.
bool ErrorQueue::push(int code, std::string_view detail) {
    if (count_ == kCapacity) {
        const std::size_t last = (first_ + count_ - 1) % kCapacity;
        codes_[last] = kQueueOverflow;
        details_[last].clear();
        return false;
    }
    const std::size_t at = (first_ + count_) % kCapacity;
    codes_[at] = code;
    // A quote inside the string would end it early for the client: doubled, as
    // SCPI strings double it.
    details_[at].clear();
    for (const char ch : detail) {
        details_[at] += ch;
        if (ch == '"') details_[at] += '"';
    }
    ++count_;
    return true;
}

// Takes the oldest entry, or kNoError once the queue is empty. The answer is the code, a comma and
// a quoted text: the error's text, then "; " and the detail when there is one.
std::string ErrorQueue::next() {
    int code = kNoError;
    std::string detail;
    if (count_ > 0) {
        code = codes_[first_];
        detail = std::move(details_[first_]);
        details_[first_].clear();
        first_ = (first_ + 1) % kCapacity;
        --count_;
    }
    std::string text = std::to_string(code) + ",\"" + std::string(ErrorText(code));
    if (!detail.empty()) text += "; " + detail;
    return text + "\"";
}

// esr_ gathers event bits until readEventStatus; codes outside −100 to −499, such as kNoError, set
// no class bit.
void Status::error(int code, std::string_view detail) {
    // A lost error is a -350, a device-specific error of its own.
    if (!errors_.push(code, detail)) esr_ |= kDeviceErrorBit;
    // The event bit of the error's class: -1xx command, -2xx execution, -3xx
    // device-specific, -4xx query.
    if (code <= -100 && code > -200)
        esr_ |= kCommandErrorBit;
    else if (code <= -200 && code > -300)
        esr_ |= kExecutionErrorBit;
    else if (code <= -300 && code > -400)
        esr_ |= kDeviceErrorBit;
    else if (code <= -400 && code > -500)
        esr_ |= kQueryErrorBit;
}

// Reading clears the register, so each event is reported once.
unsigned Status::readEventStatus() {
    const unsigned e = esr_;
    esr_ = 0;
    return e;
}

// Worked out on each call rather than stored. The master summary bit is set when any other set bit
// is also in serviceEnable; serviceEnable's own master summary bit is masked out, so it cannot
// trigger itself. Example: an error is queued and serviceEnable has kErrorQueueBit, so both bits
// are set.
unsigned Status::statusByte(bool messageAvailable) const {
    unsigned stb = 0;
    if (errors_.size() > 0) stb |= kErrorQueueBit;
    if (questionable.summary()) stb |= kQuestionableBit;
    if (messageAvailable) stb |= kMessageAvailableBit;
    if ((esr_ & eventEnable) != 0) stb |= kEventSummaryBit;
    if (operation.summary()) stb |= kOperationBit;
    if ((stb & serviceEnable & ~kMasterSummaryBit) != 0) stb |= kMasterSummaryBit;
    return stb;
}

// Empties the queue and every event register; the enable masks are kept.
void Status::clear() {
    errors_.clear();
    esr_ = 0;
    operation.event = 0;
    questionable.event = 0;
}

// Only the operation and questionable enables are cleared; eventEnable and serviceEnable are left
// as they are.
void Status::preset() {
    operation.enable = 0;
    questionable.enable = 0;
}

std::span<const CommandDef> CommandSet() {
    return kCommandSet;
}

std::span<const std::string_view> AnalogNames() {
    return kAnalogNames;
}

// The short form is the run of the name before its first lower-case letter ("CLOCk" gives "CLOC").
// The given name must equal the long or the short form, ignoring case, so "CLO" fails;
// "OUTPut:DATA1" matches "DATA" or "DATA1", but not "DATA2".
bool MatchesMnemonic(std::string_view mnemonic, std::string_view given) {
    const auto [defName, defSuffix] = SplitSuffix(mnemonic);
    const auto [givenName, givenSuffix] = SplitSuffix(given);
    // An omitted suffix means 1.
    if (givenSuffix != defSuffix && !(givenSuffix.empty() && defSuffix == "1")) return false;
    std::size_t shortLength = 0;
    while (shortLength < defName.size() &&
           !(defName[shortLength] >= 'a' && defName[shortLength] <= 'z'))
        ++shortLength;
    return EqualIgnoringCase(givenName, defName) ||
           EqualIgnoringCase(givenName, defName.substr(0, shortLength));
}

// Returns the index of the first choice that matches, nullopt for none.
std::optional<std::size_t> MatchChoice(std::string_view word,
                                       std::span<const std::string_view> choices) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (MatchesMnemonic(choices[i], word)) return i;
    return std::nullopt;
}

// Checks the whole form by hand first, so that from_chars, which would also take forms such as
// "inf", sees only digits, a point and an exponent. The sign is taken here, parsing starts after
// it, and the result is negated: "-5" parses "5" and returns −5. Exponent digits stop accumulating
// once the value reaches 100000, which keeps the long from overflowing.
std::optional<double> ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t mantissa = i;
    std::size_t intDigits = 0;
    std::size_t leadingZeros = 0;
    while (i < text.size() && IsDigit(text[i])) {
        // leadingZeros counts the integer part's leading zeros, so the digits before the point
        // that are significant are intDigits − leadingZeros: 1 for "0001".
        if (text[i] == '0' && intDigits == leadingZeros) ++leadingZeros;
        ++intDigits, ++i;
    }
    std::size_t fracDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++fracDigits, ++i;
    }
    if (intDigits + fracDigits == 0) return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
        while (i < text.size() && IsDigit(text[i])) {
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    const char *first = text.data() + mantissa;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, so that a
        // range check refuses the one and the other reads as what it nearly is.
        const long magnitude = static_cast<long>(intDigits - leadingZeros) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Doubles each quote inside: a"b becomes "a""b".
std::string QuoteString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Gives the shortest text that reads back as the same float, with E instead of e and a decimal
// point before the exponent: 1000000.0f is written "1e+06" by to_chars and returned as "1.0E+06",
// while 1.5 stays "1.5".
std::string NumberText(float value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc{}) return "0";
    std::string out(text, end);
    const std::size_t e = out.find('e');
    if (e == std::string::npos) return out;
    out[e] = 'E';
    if (out.find('.') == std::string::npos) out.insert(e, ".0");
    return out;
}

ParsedLine ParseLine(std::string_view line) {
    ParsedLine result;
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        // Any control byte other than tab, or DEL, rejects the whole line before anything is read.
        if ((b < 0x20 && c != '\t') || b == 0x7F) {
            result.error = kInvalidCharacter;
            return result;
        }
    }

    Reader reader(line);
    // The header path a following relative header starts from: the nodes of the
    // last command but its last one.
    std::vector<std::string_view> path;
    // Each pass reads one unit. Empty units are skipped, so ";;*CLS;" gives one command. On any
    // error the result keeps the error and no commands.
    for (;;) {
        reader.skipSpace();
        if (reader.atEnd()) break;
        if (reader.peek() == ';') {
            reader.skip();
            continue;
        }
        Unit unit;
        int error = reader.readUnit(&unit);
        Command command;
        std::vector<std::string_view> nodes;
        if (error == kNoError) {
            command.query = unit.query;
            // A relative header first tries the previous path: in "CLOC:SOUR INT;BAND 2", BAND is
            // tried as CLOC:BAND and found. In "CLOC:SOUR INT;SYNC:MODE X", CLOC:SYNC:MODE is not
            // found, and SYNC:MODE is looked up from the root.
            if (!unit.common && !unit.absolute && !path.empty()) {
                nodes = path;
                nodes.insert(nodes.end(), unit.nodes.begin(), unit.nodes.end());
                command.def = FindPath(nodes, false, &command.name);
            }
            if (!command.def) {
                nodes = unit.nodes;
                command.def = FindPath(nodes, unit.common, &command.name);
            }
            // A known header in a form it lacks is undefined too: "*CLS?", or setting CLOC:REF.
            if (!command.def || (unit.query ? !command.def->queryable : !command.def->settable))
                error = kUndefinedHeader;
        }
        // Parameters are checked only once the header is known, and may be scaled in place.
        if (error == kNoError) error = CheckParameters(*command.def, unit.query, unit.params);
        if (error != kNoError) {
            result.error = error;
            result.commands.clear();
            return result;
        }
        command.params = std::move(unit.params);
        result.commands.push_back(std::move(command));
        // nodes is never empty here, since readUnit stores at least one node on success. The nodes
        // kept are the ones that matched, joined or bare; common commands leave the path
        // unchanged.
        if (!unit.common) path.assign(nodes.begin(), nodes.end() - 1);
        // readUnit stops at ';' or the end, so this steps over the ';'.
        if (!reader.atEnd()) reader.skip(); // the ';'
    }
    return result;
}

} // namespace scpi
