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
// count, type or suffix) runs none of its commands; checking the values (-2xx)
// is left to each command, which refuses only itself.
//
// Each client also keeps the status registers of IEEE 488.2 and SCPI-1999
// (Status below): the standard event status register fed by its errors, the
// status byte summarising them, and the OPERation and QUEStionable registers.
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
    kInvalidSuffix = -131,
    kSuffixNotAllowed = -138,
    kStringDataError = -150,
    kInvalidStringData = -151,
    kExecutionError = -200,
    kSettingsConflict = -221,
    kDataOutOfRange = -222,
    kTooMuchData = -223,
    kIllegalParameterValue = -224,
    kHardwareError = -240,
    kHardwareMissing = -241,
    kMassStorageError = -250,
    kSelfTestFailed = -330,
    kQueueOverflow = -350,
    kQueryInterrupted = -410,   // a new message came while answers waited unread
    kQueryUnterminated = -420,  // a read with no answer to give
    kQueryDeadlocked = -430,    // answers beyond what is kept unread are dropped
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

    // detail, when given, follows the standard text after a ';' (SCPI's
    // device-dependent information): -240,"Hardware error; DAC 1 (C2h) did
    // not acknowledge". False when the queue was full: the error is lost, and
    // the newest entry becomes -350.
    bool push(int code, std::string_view detail = {});
    // Takes the oldest entry: -113,"Undefined header"; 0,"No error" when empty.
    std::string next();
    void clear() { count_ = 0; }
    std::size_t size() const { return count_; }

  private:
    std::array<int, kCapacity> codes_{};
    std::array<std::string, kCapacity> details_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// ---- the status model ----------------------------------------------------------

// The standard event status register (*ESR?, *ESE), IEEE 488.2.
enum EventStatusBit : unsigned {
    kOperationCompleteBit = 1u << 0, // *OPC
    kQueryErrorBit = 1u << 2,        // -4xx
    kDeviceErrorBit = 1u << 3,       // -3xx
    kExecutionErrorBit = 1u << 4,    // -2xx
    kCommandErrorBit = 1u << 5,      // -1xx
};

// The status byte (*STB?, *SRE).
enum StatusByteBit : unsigned {
    kErrorQueueBit = 1u << 2,       // the error queue is not empty
    kQuestionableBit = 1u << 3,     // QUEStionable event & enable
    kMessageAvailableBit = 1u << 4, // answers of the line wait to be sent
    kEventSummaryBit = 1u << 5,     // *ESR & *ESE
    kMasterSummaryBit = 1u << 6,    // the others & *SRE
    kOperationBit = 1u << 7,        // OPERation event & enable
};

// The QUEStionable condition bits this instrument sets (9 and 10 are the
// designer's own in SCPI-1999).
inline constexpr unsigned kNotConnectedBit = 1u << 9; // no instrument open
inline constexpr unsigned kNoResponseBit = 1u << 10;  // open, but its chips do not answer

// A SCPI status register: the condition as it is now, the event register
// latching its rising edges (the default transition filter) until read, and
// the enable mask of the summary bit.
struct StatusRegister {
    unsigned condition = 0;
    unsigned event = 0;
    unsigned enable = 0;

    void setCondition(unsigned now) {
        event |= now & ~condition;
        condition = now;
    }
    unsigned readEvent() {
        const unsigned e = event;
        event = 0;
        return e;
    }
    bool summary() const { return (event & enable) != 0; }
};

// One client's status: its error queue and its registers.
class Status {
  public:
    // Queues the error (with its detail, see ErrorQueue::push) and sets the
    // event bit of its class.
    void error(int code, std::string_view detail = {});
    ErrorQueue &errors() { return errors_; }

    unsigned eventStatus() const { return esr_; }
    // *ESR?: the register, which the reading clears.
    unsigned readEventStatus();
    void operationComplete() { esr_ |= kOperationCompleteBit; }
    unsigned eventEnable = 0;   // *ESE, 0..255
    unsigned serviceEnable = 0; // *SRE, 0..255 (bit 6 ignored)
    StatusRegister operation;
    StatusRegister questionable;

    // *STB?: the summaries, with bit 6 when any enabled one is set;
    // messageAvailable tells whether answers wait before this one.
    unsigned statusByte(bool messageAvailable) const;
    // *CLS: the error queue and every event register emptied.
    void clear();
    // STATus:PRESet: the OPERation and QUEStionable enables back to 0.
    void preset();

  private:
    ErrorQueue errors_;
    unsigned esr_ = 0;
};

// ---- the command set -------------------------------------------------------

enum class CommandId {
    Identify,       // *IDN?
    OperationDone,  // *OPC, *OPC?
    ClearStatus,    // *CLS
    EventEnable,    // *ESE
    EventStatus,    // *ESR?
    Options,        // *OPT?
    Reset,          // *RST
    ServiceEnable,  // *SRE
    StatusByte,     // *STB?
    SelfTest,       // *TST?
    Wait,           // *WAI
    NextError,      // SYSTem:ERRor[:NEXT]?
    Version,        // SYSTem:VERSion?
    OperationEvent, // STATus:OPERation[:EVENt]?
    OperationCondition,
    OperationEnable,
    QuestionableEvent, // STATus:QUEStionable[:EVENt]?
    QuestionableCondition,
    QuestionableEnable,
    StatusPreset, // STATus:PRESet
    Connected,    // SYSTem:CONNected?
    Save,         // SYSTem:SAVE
    ClockSource,  // CLOCk:SOURce
    ClockBand,    // CLOCk:BAND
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
    None,         // no parameter
    Number,       // a decimal number, or MINimum, MAXimum, DEFault
    Word,         // a character mnemonic (EXTernal)
    Boolean,      // ON, OFF or a number
    Text,         // a quoted string
    TextOrNumber, // a quoted string, NONE, or as Number
};

struct CommandDef {
    CommandId id;
    // The header path in SCPI notation: capitals are the short form, a trailing
    // number a suffix (CLOCk1 also answers to CLOC and CLOCK), "<name>" any of
    // the analog names, a leading '*' a common command.
    std::string_view path;
    bool settable;
    bool queryable;
    // Of the set form. A query takes none, but that of a numeric setting
    // (Number, TextOrNumber) may ask for MINimum, MAXimum or DEFault.
    ParamType param;
    // The unit a number may carry as a suffix ("V": also mV), empty for none.
    std::string_view unit = {};
};

std::span<const CommandDef> CommandSet();

// The analog controls ANALog:<name> reaches: those a preset captures, named as
// in the control table (and the settings file).
std::span<const std::string_view> AnalogNames();

// ---- parsing -----------------------------------------------------------------

struct Parameter {
    enum class Kind { Number, Word, Text } kind;
    std::string text;   // as written, suffix and all; for Text the content, quotes undone
    double number = 0;  // for Number: in the command's unit (1500mV is 1.5)
    std::string suffix; // for Number: the unit as written, empty for none
};

// The numeric keywords of SCPI that stand for a setting's limits or default.
enum class NumericKeyword { None, Minimum, Maximum, Default };
// Which of them a parameter is (a Word MINimum, MAXimum or DEFault, any case).
NumericKeyword KeywordOf(const Parameter &p);
// The word NONE (a selection that selects nothing: PRES:SEL NONE).
bool IsNoneWord(const Parameter &p);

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

// The shortest text that reads back as exactly this single-precision value,
// as SCPI answers a number: NR1 or NR2 (1.65, 3), or NR3 with an upper-case E
// and a decimal point in the mantissa (1.0E-05) where that is shorter.
std::string NumberText(float value);

} // namespace scpi
