// The command port's language: SCPI program messages, one per line, read into
// commands of the port's command set, and the error queue each client keeps.
// Nothing here touches the panel or the network, so the parser can be tested and
// fuzzed on its own.
//
// A line holds one or more commands separated by ';'. A header is a path of
// mnemonics separated by ':' (short form = the capitals of its name, long form =
// all of it, any letter case), or a common command such as *IDN; a '?' ends a
// query. A header without a leading ':' after another command is first looked
// up beside that command (PRBS:PATT 7;RES), then from the root. Parameters
// follow after white space, separated by ','; strings are quoted with " or '
// (the quote doubled inside).
//
// A line with a command error (-1xx: syntax, unknown header, wrong parameter
// count or type) runs none of its commands; checking the values (-2xx) is left
// to each command, which refuses only itself.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

// Error numbers and texts as SCPI defines them.
enum Error : int {
    kNoError = 0,
    kCommandError = -100,
    kInvalidCharacter = -101,
    kSyntaxError = -102,
    kInvalidSeparator = -103,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kHeaderSeparatorError = -111,
    kUndefinedHeader = -113,
    kStringDataError = -150,
    kInvalidStringData = -151,
    kExecutionError = -200,
    kSettingsConflict = -221,
    kDataOutOfRange = -222,
    kTooMuchData = -223,
    kIllegalParameterValue = -224,
    kMassStorageError = -250,
    kQueueOverflow = -350,
    kInputBufferOverrun = -363,
};

// The standard text of an error number ("Undefined header"); "Unknown error"
// for a number not listed above.
std::string_view ErrorText(int code);

// The errors of one client, oldest first, as SYSTem:ERRor? reads them. When the
// queue is full the newest entry becomes -350 "Queue overflow" and later
// errors are lost until it is read, as SCPI has it.
class ErrorQueue {
  public:
    static constexpr std::size_t kCapacity = 16;

    void push(int code);
    // Takes the oldest entry: -113,"Undefined header"; 0,"No error" when empty.
    std::string next();
    void clear() { count_ = 0; }
    std::size_t size() const { return count_; }

  private:
    std::array<int, kCapacity> codes_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// ---- the command set -------------------------------------------------------

enum class CommandId {
    Identify,      // *IDN?
    OperationDone, // *OPC?
    ClearStatus,   // *CLS
    NextError,     // SYSTem:ERRor[:NEXT]?
    Connected,     // SYSTem:CONNected?
    Save,          // SYSTem:SAVE
    ClockSource,   // CLOCk:SOURce
    ClockBand,     // CLOCk:BAND
    ClockReference,
    SyncDivider,
    SyncMode,
    PrbsPattern,
    PrbsReset,
    Analog, // ANALog:<name>, the name one of AnalogNames()
    OutputData1,
    OutputClock1,
    OutputData2,
    PresetCatalog,
    PresetSelect,
    PresetAdd,
    PresetDelete,
};

// What the set form of a command takes.
enum class ParamType {
    None,    // no parameter
    Number,  // a decimal number
    Word,    // a character mnemonic (EXTernal)
    Boolean, // ON, OFF or a number
    Text,    // a quoted string
    TextOrNumber,
};

struct CommandDef {
    CommandId id;
    // The header path in SCPI notation: capitals are the short form, a trailing
    // number a suffix (CLOCk1 also answers to CLOC and CLOCK), "<name>" any of
    // the analog names, a leading '*' a common command.
    std::string_view path;
    bool settable;
    bool queryable;
    ParamType param; // of the set form; queries take none
};

std::span<const CommandDef> CommandSet();

// The analog controls ANALog:<name> reaches: those a preset captures, named as
// in the control table (and the settings file).
std::span<const std::string_view> AnalogNames();

// ---- parsing -----------------------------------------------------------------

struct Parameter {
    enum class Kind { Number, Word, Text } kind;
    std::string text;  // as written; for Text the content, quotes undone
    double number = 0; // for Number
};

struct Command {
    const CommandDef *def = nullptr;
    bool query = false;
    std::string name; // the analog name, in the capitals of AnalogNames()
    std::vector<Parameter> params;
};

struct ParsedLine {
    int error = kNoError; // the line's command error; no commands then
    std::vector<Command> commands;
};

// Reads one line, without its line end (the port strips LF and a CR before it).
ParsedLine ParseLine(std::string_view line);

// True when given is a form of mnemonic, written as in CommandDef::path.
bool MatchesMnemonic(std::string_view mnemonic, std::string_view given);

// Index into choices of the mnemonic that word is a form of; nullopt for none.
std::optional<std::size_t> MatchChoice(std::string_view word,
                                       std::span<const std::string_view> choices);

// A decimal number as SCPI writes it: [+|-]digits[.digits][E[+|-]digits], a
// digit on at least one side of the point. nullopt for anything else and for
// values beyond a double.
std::optional<double> ParseDecimal(std::string_view text);

// A string parameter's text as an answer: in double quotes, quotes doubled.
std::string QuoteString(std::string_view text);

} // namespace scpi
