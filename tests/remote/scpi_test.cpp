// The command port's language on its own: lines read into commands, the error
// queue, numbers and mnemonics.
#include "remote/scpi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace std::string_literals;

// A parsed line in a compact form: "PRBS:PATTern 7 ; PRBS:PATTern?" with
// numbers as N(value), words as W(text), strings as T(text); "error -113" for
// a refused line.
std::string Describe(const scpi::ParsedLine &parsed) {
    if (parsed.error != scpi::kNoError) return "error " + std::to_string(parsed.error);
    std::string out;
    for (const scpi::Command &c : parsed.commands) {
        if (!out.empty()) out += " ; ";
        std::string path(c.def->path);
        if (const auto at = path.find("<name>"); at != std::string::npos)
            path.replace(at, 6, c.name);
        out += path + (c.query ? "?" : "");
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const scpi::Parameter &p = c.params[i];
            out += i == 0 ? " " : ",";
            switch (p.kind) {
            case scpi::Parameter::Kind::Number: {
                char text[32];
                std::snprintf(text, sizeof text, "N(%g)", p.number);
                out += text;
                break;
            }
            case scpi::Parameter::Kind::Word:
                out += "W(" + p.text + ")";
                break;
            case scpi::Parameter::Kind::Text:
                out += "T(" + p.text + ")";
                break;
            }
        }
    }
    return out;
}

struct LineCase {
    std::string line;
    std::string parsed;
};

TEST(ScpiParser, ReadsFormsSeparatorsAndQuoting) {
    const LineCase cases[] = {
        // Short and long forms, any letter case, an optional leading colon.
        {"PRBS:PATT 7", "PRBS:PATTern N(7)"},
        {"prbs:pattern 15", "PRBS:PATTern N(15)"},
        {":Prbs:Pattern?", "PRBS:PATTern?"},
        {"SYST:ERR?", "SYSTem:ERRor?"},
        {"system:error:next?", "SYSTem:ERRor:NEXT?"},
        {"*idn?", "*IDN?"},
        {"*CLS", "*CLS"},
        // Numeric suffixes: written, or left out for 1.
        {"OUTP:DATA1 ON", "OUTPut:DATA1 W(ON)"},
        {"OUTP:DATA OFF", "OUTPut:DATA1 W(OFF)"},
        {"output:clock 1", "OUTPut:CLOCk1 N(1)"},
        {"OUTP:CLOC1?", "OUTPut:CLOCk1?"},
        {"OUTP:DATA2 0", "OUTPut:DATA2 N(0)"},
        // The analog names, any case.
        {"ANAL:d1 1.65", "ANALog:D1 N(1.65)"},
        {"analog:Phs3_2633?", "ANALog:PHS3_2633?"},
        {"ANAL:AMP_2622 +1.2E0", "ANALog:AMP_2622 N(1.2)"},
        // Numbers as SCPI writes them.
        {"CLOC:BAND .5e1", "CLOCk:BAND N(5)"},
        {"CLOC:BAND 3.", "CLOCk:BAND N(3)"},
        {"CLOC:BAND -2", "CLOCk:BAND N(-2)"},
        {"ANAL:D1 1e999", "ANALog:D1 N(inf)"},
        // Several commands; a relative header is found beside the last one,
        // else from the root; common commands leave the path alone.
        {"PRBS:PATT 7;PATT?", "PRBS:PATTern N(7) ; PRBS:PATTern?"},
        {"PRBS:PATT 7;RES", "PRBS:PATTern N(7) ; PRBS:RESet"},
        {"ANAL:D1 1;D2 2;*OPC?;C1?", "ANALog:D1 N(1) ; ANALog:D2 N(2) ; *OPC? ; ANALog:C1?"},
        {"OUTP:DATA1 ON;CLOC:SOUR INT", "OUTPut:DATA1 W(ON) ; CLOCk:SOURce W(INT)"},
        {"CLOC:SOUR EXT;:SYNC:MODE EYE", "CLOCk:SOURce W(EXT) ; SYNC:MODE W(EYE)"},
        // White space, empty commands and tabs.
        {"  CLOC:SOUR\tEXTernal  ;; *OPC? ; ", "CLOCk:SOURce W(EXTernal) ; *OPC?"},
        {"", ""},
        {" ; ", ""},
        // Strings: either quote, the quote doubled inside, separators kept.
        {"PRES:ADD \"10G; x, y\"", "PRESet:ADD T(10G; x, y)"},
        {"PRES:ADD 'it''s'", "PRESet:ADD T(it's)"},
        {"PRES:ADD \"say \"\"hi\"\"\"", "PRESet:ADD T(say \"hi\")"},
        {"PRES:ADD \"it's\"", "PRESet:ADD T(it's)"},
        {"PRES:ADD \"\"", "PRESet:ADD T()"},
        {"PRES:ADD \"d\xC3\xA9"
         "bit\"",
         "PRESet:ADD T(d\xC3\xA9"
         "bit)"},
        {"PRES:SEL 'fast' ; SEL 2", "PRESet:SELect T(fast) ; PRESet:SELect N(2)"},
        {"PRES:ADD \"a\tb\"", "PRESet:ADD T(a\tb)"},
        // Units on the analog values, with or without a space, any case.
        {"ANAL:D1 1.5V", "ANALog:D1 N(1.5)"},
        {"ANAL:D1 1500mV", "ANALog:D1 N(1.5)"},
        {"anal:d1 1500 MV;D2 2 v", "ANALog:D1 N(1.5) ; ANALog:D2 N(2)"},
        {"ANAL:D1 2.5E-1V", "ANALog:D1 N(0.25)"},
        // Limits and defaults, in sets and as a query's parameter.
        {"ANAL:D1 MIN;D1? MAX;D2? def", "ANALog:D1 W(MIN) ; ANALog:D1? W(MAX) ; ANALog:D2? W(def)"},
        {"CLOC:BAND MAXimum;:PRES:SEL MIN", "CLOCk:BAND W(MAXimum) ; PRESet:SELect W(MIN)"},
        // The common commands and the status subsystem.
        {"*RST;*CLS;*OPC?", "*RST ; *CLS ; *OPC?"},
        {"*ESE 36;*ESE?;*ESR?;*SRE DEF;*SRE?;*STB?;*OPC;*WAI;*TST?;*OPT?",
         "*ESE N(36) ; *ESE? ; *ESR? ; *SRE W(DEF) ; *SRE? ; *STB? ; *OPC ; *WAI ; *TST? ; *OPT?"},
        {"STAT:OPER?;OPER:COND?;:STAT:QUES:EVEN?;ENAB 512;ENAB?;:STAT:PRES;:SYST:VERS?",
         "STATus:OPERation? ; STATus:OPERation:CONDition? ; STATus:QUEStionable:EVENt? ; "
         "STATus:QUEStionable:ENABle N(512) ; STATus:QUEStionable:ENABle? ; STATus:PRESet ; "
         "SYSTem:VERSion?"},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(Describe(scpi::ParseLine(c.line)), c.parsed) << c.line;
}

TEST(ScpiParser, RefusesTheWholeLineOnACommandError) {
    const LineCase cases[] = {
        // Headers that are not in the command set, or not in this form.
        {"PRBS:PATTE 7", "error -113"},
        {"PRBS:PAT 7", "error -113"},
        {"FOO?", "error -113"},
        {"PRBS 7", "error -113"},
        {"PRBS:PATT:X 7", "error -113"},
        {"OUTP:DATA3 ON", "error -113"},
        {"OUTP:DATA01 ON", "error -113"},
        {"ANAL:AMP_2611 1", "error -113"},
        {"ANAL:D3?", "error -113"},
        {"*IDN", "error -113"},
        {"*CLS?", "error -113"},
        {"PRBS:RES?", "error -113"},
        {"*FOO?", "error -113"},
        // One bad command refuses the commands before it too.
        {"PRBS:PATT 7;BOGUS", "error -113"},
        {"CLOC:SOUR EXT;PRBS:PATT 7,8", "error -108"},
        // Parameter counts and types.
        {"PRBS:PATT", "error -109"},
        {"PRBS:PATT?  7", "error -108"},
        {"PRBS:RES 1", "error -108"},
        {"PRBS:PATT 7,15", "error -108"},
        {"PRBS:PATT \"7\"", "error -104"},
        {"PRBS:PATT SEVEN", "error -104"},
        {"CLOC:SOUR 1", "error -104"},
        {"CLOC:SOUR \"EXT\"", "error -104"},
        {"OUTP:DATA1 'ON'", "error -104"},
        {"PRES:ADD fast", "error -104"},
        {"PRES:SEL fast", "error -104"},
        {"ANAL:D1 1.2A", "error -131"},
        {"ANAL:D1 1.2 kV", "error -131"},
        {"CLOC:BAND 4V", "error -138"},
        {"OUTP:DATA1 1 V", "error -138"},
        {"*ESE 4mV", "error -138"},
        {"PRBS:PATT MAXI", "error -104"},
        {"ANAL:D1 OFF", "error -104"},
        // A query takes at most MIN, MAX or DEF, and only for a numeric setting.
        {"ANAL:D1? 5", "error -108"},
        {"ANAL:D1? FOO", "error -108"},
        {"ANAL:D1? MIN,MAX", "error -108"},
        {"SYST:ERR? MAX", "error -108"},
        {"OUTP:DATA1? MAX", "error -108"},
        {"*OPC 1", "error -108"},
        {"ANAL:D1 1e", "error -104"},
        {"ANAL:D1 --1", "error -104"},
        {"ANAL:D1 .", "error -104"},
        // Syntax and separators.
        {"PRBS:PATT 7 15", "error -103"},
        {"PRES:ADD \"a\"b", "error -103"},
        {"PRBS:PATT 7,", "error -102"},
        {"PRBS:PATT ,7", "error -102"},
        {"PRBS::PATT 7", "error -102"},
        {"PRBS:PATT: 7", "error -102"},
        {":", "error -102"},
        {"?", "error -102"},
        {"7", "error -102"},
        {"PRBS:PATT?7", "error -111"},
        {"PRBS:PA#TT 7", "error -111"},
        {"ANAL:D1 (1)", "error -101"},
        {"ANAL:D1 #H1F", "error -101"},
        // Strings: unterminated, or not UTF-8.
        {"PRES:ADD \"open", "error -150"},
        {"PRES:ADD 'it''", "error -150"},
        {"PRES:ADD \"\xC3\"", "error -151"},
        {"PRES:ADD \"\xC0\xAF\"", "error -151"},
        {"PRES:ADD \"\xED\xA0\x80\"", "error -151"},
        // Bytes that have no place in a line: control characters, NUL, DEL,
        // and anything beyond ASCII outside a string.
        {"*IDN?\r", "error -101"},
        {"PRBS:PATT 7\x1b[A", "error -101"},
        {"*IDN?"s + '\0', "error -101"},
        {"*IDN?\x7f", "error -101"},
        {"PRBS:PATT \xFF", "error -101"},
        {"\xEF\xBB\xBF*IDN?", "error -101"},
        {"PRES:ADD \"a\x01\"", "error -101"},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(Describe(scpi::ParseLine(c.line)), c.parsed) << c.line;
}

TEST(ScpiParser, ReadsNumbersOnlyInTheirDecimalForms) {
    const struct {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"0", 0.0},      {"+3", 3.0},     {"-0.25", -0.25}, {"1.65", 1.65},  {".5", 0.5},
        {"5.", 5.0},     {"1e3", 1000.0}, {"2.5E-1", 0.25}, {"1E+2", 100.0}, {"007", 7.0},
        {"1e-999", 0.0}, {"", {}},        {"+", {}},        {".", {}},       {"e5", {}},
        {"1e", {}},      {"1e+", {}},     {"1.2.3", {}},    {"0x10", {}},    {"inf", {}},
        {"nan", {}},     {" 1", {}},      {"1 ", {}},       {"1,5", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scpi::ParseDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(scpi::ParseDecimal("-1e400"), -HUGE_VAL);
}

TEST(ScpiParser, AnswersNumbersThatReadBackExactlyWithAnUpperCaseExponent) {
    const struct {
        float value;
        const char *text;
    } cases[] = {
        {1.65f, "1.65"},   {3.3f, "3.3"},          {0.0f, "0"},          {2.0f, "2"},
        {0.5f, "0.5"},     {1e-5f, "1.0E-05"},     {1.5e-5f, "1.5E-05"}, {0.0001f, "1.0E-04"},
        {1e8f, "1.0E+08"}, {-2.5e-7f, "-2.5E-07"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scpi::NumberText(c.value), c.text);
        EXPECT_EQ(static_cast<float>(*scpi::ParseDecimal(c.text)), c.value) << c.text;
    }
}

TEST(ScpiParser, MatchesMnemonicsByShortOrLongFormOnly) {
    constexpr std::string_view choices[] = {"EXTernal", "INTernal", "PATTern"};
    EXPECT_EQ(scpi::MatchChoice("ext", choices), 0u);
    EXPECT_EQ(scpi::MatchChoice("EXTERNAL", choices), 0u);
    EXPECT_EQ(scpi::MatchChoice("Int", choices), 1u);
    EXPECT_EQ(scpi::MatchChoice("patt", choices), 2u);
    EXPECT_EQ(scpi::MatchChoice("EXTE", choices), std::nullopt);
    EXPECT_EQ(scpi::MatchChoice("EX", choices), std::nullopt);
    EXPECT_EQ(scpi::MatchChoice("EXTERNALS", choices), std::nullopt);
}

TEST(ScpiParser, QuotesAnswersSoThatTheyReadBackAsGiven) {
    for (const std::string &text : {"plain"s, ""s, "say \"hi\""s, "a;b,c"s, "it's"s}) {
        const std::string quoted = scpi::QuoteString(text);
        const scpi::ParsedLine back = scpi::ParseLine("PRES:ADD " + quoted);
        ASSERT_EQ(back.error, scpi::kNoError) << quoted;
        EXPECT_EQ(back.commands.at(0).params.at(0).text, text);
    }
    EXPECT_EQ(scpi::QuoteString("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(ScpiErrorQueue, ReadsOldestFirstAndMarksAnOverflow) {
    scpi::ErrorQueue queue;
    EXPECT_EQ(queue.next(), "0,\"No error\"");
    queue.push(scpi::kUndefinedHeader);
    queue.push(scpi::kDataOutOfRange);
    EXPECT_EQ(queue.next(), "-113,\"Undefined header\"");
    EXPECT_EQ(queue.next(), "-222,\"Data out of range\"");
    EXPECT_EQ(queue.next(), "0,\"No error\"");

    // Full: the newest entry says so, and what comes later is lost until read.
    for (std::size_t i = 0; i < scpi::ErrorQueue::kCapacity + 5; ++i)
        queue.push(scpi::kSyntaxError);
    EXPECT_EQ(queue.size(), scpi::ErrorQueue::kCapacity);
    for (std::size_t i = 0; i + 1 < scpi::ErrorQueue::kCapacity; ++i)
        EXPECT_EQ(queue.next(), "-102,\"Syntax error\"");
    EXPECT_EQ(queue.next(), "-350,\"Queue overflow\"");
    EXPECT_EQ(queue.next(), "0,\"No error\"");

    queue.push(scpi::kIllegalParameterValue);
    queue.clear();
    EXPECT_EQ(queue.next(), "0,\"No error\"");
}

TEST(ScpiStatus, EachErrorClassSetsItsEventBit) {
    const struct {
        int code;
        unsigned bit;
    } cases[] = {
        {scpi::kUndefinedHeader, scpi::kCommandErrorBit},
        {scpi::kInvalidSuffix, scpi::kCommandErrorBit},
        {scpi::kDataOutOfRange, scpi::kExecutionErrorBit},
        {scpi::kHardwareMissing, scpi::kExecutionErrorBit},
        {scpi::kSelfTestFailed, scpi::kDeviceErrorBit},
        {scpi::kInputBufferOverrun, scpi::kDeviceErrorBit},
        {-410, scpi::kQueryErrorBit},
    };
    for (const auto &c : cases) {
        scpi::Status status;
        status.error(c.code);
        EXPECT_EQ(status.eventStatus(), c.bit) << c.code;
        EXPECT_EQ(status.statusByte(false), scpi::kErrorQueueBit) << c.code;
        // Reading the register clears it; the queue keeps the error.
        EXPECT_EQ(status.readEventStatus(), c.bit);
        EXPECT_EQ(status.eventStatus(), 0u);
        EXPECT_EQ(status.errors().next().rfind(std::to_string(c.code) + ",", 0), 0u);
        EXPECT_EQ(status.statusByte(false), 0u);
    }

    // An overflow is a device-specific error (-350) of its own, whatever the
    // class of the error that was lost.
    scpi::Status full;
    for (std::size_t i = 0; i < scpi::ErrorQueue::kCapacity; ++i)
        full.error(scpi::kDataOutOfRange);
    EXPECT_EQ(full.readEventStatus(), scpi::kExecutionErrorBit);
    full.error(scpi::kDataOutOfRange);
    EXPECT_EQ(full.readEventStatus(), scpi::kExecutionErrorBit | scpi::kDeviceErrorBit);
}

TEST(ScpiStatus, TheStatusByteSummarisesWhatIsEnabled) {
    scpi::Status status;
    EXPECT_EQ(status.statusByte(true), scpi::kMessageAvailableBit);

    status.operationComplete();
    EXPECT_EQ(status.statusByte(false), 0u); // not enabled
    status.eventEnable = scpi::kOperationCompleteBit;
    EXPECT_EQ(status.statusByte(false), scpi::kEventSummaryBit);
    status.serviceEnable = scpi::kEventSummaryBit;
    EXPECT_EQ(status.statusByte(false), scpi::kEventSummaryBit | scpi::kMasterSummaryBit);
    status.serviceEnable = scpi::kOperationBit;
    EXPECT_EQ(status.statusByte(false), scpi::kEventSummaryBit);

    // The questionable register latches a rising condition until read.
    status.questionable.setCondition(scpi::kNotConnectedBit);
    status.questionable.enable = scpi::kNotConnectedBit;
    status.serviceEnable = scpi::kQuestionableBit;
    const unsigned both = scpi::kEventSummaryBit | scpi::kQuestionableBit | scpi::kMasterSummaryBit;
    EXPECT_EQ(status.statusByte(false), both);
    status.questionable.setCondition(0);
    EXPECT_EQ(status.statusByte(false), both); // gone again, but it happened
    EXPECT_EQ(status.questionable.readEvent(), scpi::kNotConnectedBit);
    EXPECT_EQ(status.statusByte(false), scpi::kEventSummaryBit);
    status.questionable.setCondition(0);
    EXPECT_EQ(status.questionable.event, 0u); // a falling edge is no event

    // *CLS empties the events and the queue, not the enables; STAT:PRES the enables.
    status.questionable.setCondition(scpi::kNoResponseBit);
    status.operation.setCondition(1);
    status.error(scpi::kSyntaxError);
    status.clear();
    EXPECT_EQ(status.eventStatus(), 0u);
    EXPECT_EQ(status.errors().size(), 0u);
    EXPECT_EQ(status.questionable.event, 0u);
    EXPECT_EQ(status.operation.event, 0u);
    EXPECT_EQ(status.questionable.condition, scpi::kNoResponseBit);
    EXPECT_EQ(status.questionable.enable, scpi::kNotConnectedBit);
    status.preset();
    EXPECT_EQ(status.questionable.enable, 0u);
    EXPECT_EQ(status.operation.enable, 0u);
    EXPECT_EQ(status.eventEnable, scpi::kOperationCompleteBit); // a 488.2 register, kept
}

} // namespace
