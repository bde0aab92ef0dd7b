// The command port's language on its own: lines read into commands, the error
// queue, numbers and mnemonics.
#include "app/remote/scpi.h"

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
        {"ANAL:D1 1.2V", "error -104"},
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

} // namespace
