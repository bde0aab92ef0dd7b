// Fuzz target for the command port's parser: any line must parse without a
// fault into commands of the command set (or one error of SCPI's list), and
// the commands, written back in their long forms, must read back the same.
// The same bytes also drive a client's status registers and the number
// answers, which must keep their invariants.
#include "remote/scpi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool ParamFits(scpi::ParamType type, scpi::Parameter::Kind kind) {
    using K = scpi::Parameter::Kind;
    switch (type) {
    case scpi::ParamType::None:
        return false;
    case scpi::ParamType::Number:
        return kind == K::Number || kind == K::Word;
    case scpi::ParamType::Word:
        return kind == K::Word;
    case scpi::ParamType::Boolean:
        return kind == K::Word || kind == K::Number;
    case scpi::ParamType::Text:
        return kind == K::Text;
    case scpi::ParamType::TextOrNumber:
        return kind == K::Text || kind == K::Number || kind == K::Word;
    }
    return false;
}

bool Numeric(scpi::ParamType type) {
    return type == scpi::ParamType::Number || type == scpi::ParamType::TextOrNumber;
}

void CheckCommand(const scpi::Command &c) {
    Require(c.def != nullptr);
    const auto set = scpi::CommandSet();
    Require(c.def >= set.data() && c.def < set.data() + set.size());
    Require(c.query ? c.def->queryable : c.def->settable);
    const bool named = c.def->path.find("<name>") != std::string_view::npos;
    const auto names = scpi::AnalogNames();
    Require(named == (std::find(names.begin(), names.end(), c.name) != names.end()));
    if (c.query || c.def->param == scpi::ParamType::None) {
        // A query takes at most a numeric keyword, and only where it has limits.
        Require(c.params.empty() || (c.query && Numeric(c.def->param) && c.params.size() == 1 &&
                                     scpi::KeywordOf(c.params[0]) != scpi::NumericKeyword::None));
        return;
    }
    Require(c.params.size() == 1);
    const scpi::Parameter &p = c.params[0];
    Require(ParamFits(c.def->param, p.kind));
    // A word where a number goes is one of MIN, MAX, DEF.
    if (Numeric(c.def->param) && p.kind == scpi::Parameter::Kind::Word)
        Require(scpi::KeywordOf(p) != scpi::NumericKeyword::None);
    if (p.kind == scpi::Parameter::Kind::Number) Require(!std::isnan(p.number));
    // A unit only on a command that has one.
    Require(p.suffix.empty() || !c.def->unit.empty());
    for (char ch : p.text) {
        const auto b = static_cast<unsigned char>(ch);
        Require(b >= 0x20 || ch == '\t');
        Require(b != 0x7F);
    }
}

// The command in its long form from the root: "SYSTem:ERRor?", ":ANALog:D1 1.5".
std::string LongForm(const scpi::Command &c) {
    std::string path(c.def->path);
    if (const auto at = path.find("<name>"); at != std::string::npos) path.replace(at, 6, c.name);
    std::string out = path.front() == '*' ? path : ":" + path;
    if (c.query) out += '?';
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const scpi::Parameter &p = c.params[i];
        out += i == 0 ? " " : ",";
        out += p.kind == scpi::Parameter::Kind::Text ? scpi::QuoteString(p.text) : p.text;
    }
    return out;
}

bool Same(const scpi::Command &a, const scpi::Command &b) {
    if (a.def != b.def || a.query != b.query || a.name != b.name ||
        a.params.size() != b.params.size())
        return false;
    for (std::size_t i = 0; i < a.params.size(); ++i) {
        const scpi::Parameter &x = a.params[i];
        const scpi::Parameter &y = b.params[i];
        if (x.kind != y.kind || x.text != y.text || x.suffix != y.suffix || !(x.number == y.number))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const scpi::ParsedLine parsed = scpi::ParseLine(line);
    if (parsed.error != scpi::kNoError) {
        Require(parsed.commands.empty());
        Require(parsed.error < 0);
        Require(scpi::ErrorText(parsed.error) != "Unknown error");
        return 0;
    }
    std::string written;
    for (const scpi::Command &c : parsed.commands) {
        CheckCommand(c);
        if (!written.empty()) written += ';';
        written += LongForm(c);
    }
    const scpi::ParsedLine reread = scpi::ParseLine(written);
    Require(reread.error == scpi::kNoError);
    Require(reread.commands.size() == parsed.commands.size());
    for (std::size_t i = 0; i < parsed.commands.size(); ++i)
        Require(Same(parsed.commands[i], reread.commands[i]));

    // The number reader alone, on the same bytes: a number or nothing, never NaN.
    if (const auto n = scpi::ParseDecimal(line)) Require(!std::isnan(*n));

    // The status model, driven by the bytes: the status byte is what its
    // registers say, whatever came before.
    scpi::Status status;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned v = data[i + 1];
        switch (data[i] % 6) {
        case 0:
            status.error(-static_cast<int>(v) * 2);
            break;
        case 1:
            status.eventEnable = v;
            break;
        case 2:
            status.serviceEnable = v;
            break;
        case 3:
            status.questionable.setCondition(v << 8);
            status.questionable.enable = v << 4;
            break;
        case 4:
            status.readEventStatus();
            break;
        default:
            status.clear();
            break;
        }
        const unsigned stb = status.statusByte(v & 1);
        Require(((stb & scpi::kErrorQueueBit) != 0) == (status.errors().size() > 0));
        Require(((stb & scpi::kEventSummaryBit) != 0) ==
                ((status.eventStatus() & status.eventEnable) != 0));
        Require(((stb & scpi::kMasterSummaryBit) != 0) ==
                ((stb & status.serviceEnable & ~scpi::kMasterSummaryBit) != 0));
    }
    // The answers to numbers read back as the very value.
    if (size >= sizeof(float)) {
        float f;
        std::memcpy(&f, data, sizeof f);
        if (std::isfinite(f)) {
            const std::string text = scpi::NumberText(f);
            const auto back = scpi::ParseDecimal(text);
            Require(back && static_cast<float>(*back) == f);
            Require(text.find('e') == std::string::npos);
        }
    }
    return 0;
}
