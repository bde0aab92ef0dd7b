// The welcome page's data and its changes; see web_page.h.
#include "remote/web_page.h"

#include "remote/commands.h"
#include "remote/lxi_identification.h"
#include "remote/scpi.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QJsonArray>

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// The kind decides which queries Describe makes for a setting and whether ApplyPageChange sends a
// value with its command: Text is read only and Action takes no value.
enum class Kind { Choice, Number, Switch, Text, Action, Name, Preset };

struct Choice {
    std::string_view value; // as the command takes it and its query answers it
    std::string_view label;
};

// One thing the page shows or changes. key is the command's header, and what
// the page sends back.
struct Setting {
    std::string_view key;
    std::string_view label;
    std::string_view group;
    Kind kind;
    scpi::CommandId id;
    // Only Choice settings list choices; the others keep the empty span.
    std::span<const Choice> choices = {};
};

constexpr Choice kClockSources[] = {{"EXT", "External (Ext Clk In)"},
                                    {"INT", "Reference (Ref Clk In)"}};
constexpr Choice kSyncModes[] = {
    {"RING", "Divide ratio"}, {"EYE", "Eye diagram (252)"}, {"PATT", "Pattern (254)"}};
constexpr Choice kPatterns[] = {{"7", "PRBS 7"}, {"15", "PRBS 15"}};

using scpi::CommandId;
// The order of these tables, with the analog controls between them, is the order in which
// PageState lists the settings.
constexpr Setting kFixed[] = {
    {"CLOC:SOUR", "Clock source", "Clock", Kind::Choice, CommandId::ClockSource, kClockSources},
    {"CLOC:BAND", "VCO band", "Clock", Kind::Number, CommandId::ClockBand},
    {"CLOC:REF", "Reference clock", "Clock", Kind::Text, CommandId::ClockReference},
    {"SYNC:MODE", "Sync output", "Sync", Kind::Choice, CommandId::SyncMode, kSyncModes},
    {"SYNC:DIV", "Divide ratio", "Sync", Kind::Number, CommandId::SyncDivider},
    {"PRBS:PATT", "Pattern", "PRBS", Kind::Choice, CommandId::PrbsPattern, kPatterns},
    {"PRBS:RES", "PRBS reset", "PRBS", Kind::Action, CommandId::PrbsReset},
    {"OUTP:DATA1", "Data Output 1", "Outputs", Kind::Switch, CommandId::OutputData1},
    {"OUTP:CLOC1", "Clock Output 1", "Outputs", Kind::Switch, CommandId::OutputClock1},
    {"OUTP:DATA2", "Data Output 2", "Outputs", Kind::Switch, CommandId::OutputData2},
};
constexpr Setting kPresetSettings[] = {
    {"PRES:SEL", "Data rate", "Data rates", Kind::Preset, CommandId::PresetSelect},
    {"PRES:ADD", "Add data rate", "Data rates", Kind::Name, CommandId::PresetAdd},
    {"PRES:DEL", "Delete data rate", "Data rates", Kind::Action, CommandId::PresetDelete},
    {"SYST:SAVE", "Save settings", "Data rates", Kind::Action, CommandId::Save},
};

// The analog controls, labelled as the panel places them.
struct AnalogLabel {
    std::string_view name;
    std::string_view label;
};
// A name from scpi::AnalogNames that this table lacks is shown under the name itself.
constexpr AnalogLabel kAnalogLabels[] = {
    {"D1", "Data Output 2, Delay 1"},
    {"D2", "Data Output 2, Delay 2"},
    {"C1", "Data Output 2, Duty Cycle+"},
    {"C2", "Data Output 2, Duty Cycle-"},
    {"AMP_2622", "Data Output 2, Amplitude"},
    {"PHS3_2633", "Data Output 1, Phase Shift"},
    {"AMP1_2633", "Data Output 1, Amplitude"},
    {"PHS4_2611", "Clock Output 1, Phase Shift"},
    {"VBIAS", "Clock input duty"},
};

std::string_view AnalogLabelOf(std::string_view name) {
    for (const AnalogLabel &a : kAnalogLabels)
        if (a.name == name) return a.label;
    return name;
}

QString Q(std::string_view text) {
    // The explicit length is needed because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One query through the command table; empty when it was refused.
std::string Ask(const std::string &query) {
    // The Status is local, so nothing the query raises outlives this call.
    scpi::Status status;
    return RunCommandLine(query, status).value_or(std::string());
}

// The strings of a quoted list ("a","b ""c"""), as PRESet:CATalog? answers.
std::vector<std::string> UnquoteList(std::string_view text) {
    // Characters outside quotes, such as the separating commas, are skipped, and a doubled quote
    // inside a string stands for one: "a","b ""c""" gives a and b "c". An unclosed last string
    // runs to the end of text, and empty text gives an empty list.
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        std::string item;
        for (++i; i < text.size(); ++i) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    item.push_back('"');
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            item.push_back(text[i]);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// key and label come apart from s because every analog control shares one Setting; each call runs
// up to three queries through the command table, so building the page state runs commands.
QJsonObject Describe(const Setting &s, std::string_view key, std::string_view label) {
    QJsonObject o;
    o["key"] = Q(key);
    o["label"] = Q(label);
    o["group"] = Q(s.group);
    const std::string k(key);
    switch (s.kind) {
    case Kind::Choice: {
        o["kind"] = "choice";
        QJsonArray choices;
        for (const Choice &c : s.choices)
            choices.append(QJsonObject{{"value", Q(c.value)}, {"label", Q(c.label)}});
        o["choices"] = choices;
        o["value"] = Q(Ask(k + "?"));
        break;
    }
    case Kind::Number:
        o["kind"] = "number";
        o["value"] = Q(Ask(k + "?"));
        // MIN and MAX are asked as query parameters and passed on as the answers' text, empty when
        // refused.
        o["min"] = Q(Ask(k + "? MIN"));
        o["max"] = Q(Ask(k + "? MAX"));
        // Steps of the controls: whole numbers, even divide ratios.
        o["step"] = s.id == CommandId::SyncDivider ? "2" : s.id == CommandId::Analog ? "any" : "1";
        break;
    case Kind::Switch:
        o["kind"] = "switch";
        o["value"] = Q(Ask(k + "?"));
        break;
    case Kind::Text: {
        o["kind"] = "text";
        // Only the first string of the quoted answer is shown; an empty or refused answer shows an
        // empty value.
        const std::vector<std::string> text = UnquoteList(Ask(k + "?"));
        o["value"] = text.empty() ? QString() : Q(text.front());
        break;
    }
    case Kind::Action:
        o["kind"] = "action";
        break;
    case Kind::Name:
        o["kind"] = "name";
        break;
    case Kind::Preset: {
        o["kind"] = "preset";
        QJsonArray choices;
        // The data rates are numbered from 1 in catalog order, the numbers PRES:SEL takes: three
        // names give the choices 1, 2 and 3.
        int index = 1;
        for (const std::string &name : UnquoteList(Ask("PRES:CAT?")))
            choices.append(
                QJsonObject{{"value", QString::number(index++)}, {"label", Q(name)}});
        o["choices"] = choices;
        o["value"] = Q(Ask("PRES:SEL?"));
        break;
    }
    }
    return o;
}

// The setting a key names, and for an analog one its name.
struct Found {
    // The Setting is held by value because the analog one is built on the spot; key keeps the full
    // header, such as ANAL:D1.
    Setting setting;
    std::string key;
};

// Fixed settings are searched first, then the data-rate ones, then the analog names after the
// five-character ANAL: prefix; matching is exact, case included, and a key found nowhere gives
// nullopt.
std::optional<Found> FindSetting(const std::string &key) {
    for (const Setting &s : kFixed)
        if (s.key == key) return Found{s, key};
    for (const Setting &s : kPresetSettings)
        if (s.key == key) return Found{s, key};
    if (key.starts_with("ANAL:"))
        for (std::string_view name : scpi::AnalogNames())
            if (key.substr(5) == name)
                return Found{Setting{"", "", "Analog", Kind::Number, CommandId::Analog}, key};
    return std::nullopt;
}

std::string ErrorEntry(int code) {
    // Code -222 with the text Data out of range gives -222,"Data out of range".
    return std::to_string(code) + ",\"" + std::string(scpi::ErrorText(code)) + "\"";
}

} // namespace

QJsonObject PageState(const PagePlace &place) {
    // The identity is asked once and split, so every field comes from the same answer.
    const std::string idn = InstrumentIdentity();
    const InstrumentFields id = SplitIdentity(idn);
    QJsonObject identity{{"manufacturer", Q(id.manufacturer)}, {"model", Q(id.model)},
                         {"serial", Q(id.serial)},             {"firmware", Q(id.firmware)},
                         {"idn", Q(idn)},
                         {"description", Q(id.model + " " + std::string(kProductDescription))}};

    QJsonArray addresses;
    for (const std::string &a : InstrumentAddresses(place.host, place.commandPort, place.vxi11))
        addresses.append(Q(a));

    // The strip as the panel shows it: its very words and colour.
    char text[128] = "";
    // Without a panel the text stays empty and colour 0, shown as #000000.
    int colour = 0;
    if (panelHandle >= 0) {
        GetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, text);
        GetCtrlAttribute(panelHandle, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, &colour);
    }
    char rgb[8];
    // Masked to 24 bits so the hex is six digits and fits the eight-byte buffer with its
    // terminating zero: 0xFF8000 becomes #ff8000.
    std::snprintf(rgb, sizeof rgb, "#%06x", static_cast<unsigned>(colour) & 0xFFFFFFu);

    QJsonArray settings;
    for (const Setting &s : kFixed)
        settings.append(Describe(s, s.key, s.label));
    const Setting analog{"", "", "Analog", Kind::Number, CommandId::Analog};
    // Each analog name becomes a number setting keyed ANAL: plus the name, such as ANAL:VBIAS.
    for (std::string_view name : scpi::AnalogNames())
        settings.append(Describe(analog, "ANAL:" + std::string(name), AnalogLabelOf(name)));
    for (const Setting &s : kPresetSettings)
        settings.append(Describe(s, s.key, s.label));

    return QJsonObject{{"identity", identity},
                       {"addresses", addresses},
                       {"status", QJsonObject{{"text", QString::fromUtf8(text)}, {"colour", rgb}}},
                       {"settings", settings}};
}

PageChange ApplyPageChange(const QJsonObject &request) {
    PageChange change;
    const QJsonValue key = request.value("setting");
    const QJsonValue value = request.value("value");
    if (!key.isString()) {
        change.problem = "no setting named";
        return change;
    }
    const std::optional<Found> found = FindSetting(key.toString().toStdString());
    // Text settings are read only, so a change to one is refused as though no such setting
    // existed.
    if (!found || found->setting.kind == Kind::Text) {
        change.problem = "no setting '" + key.toString().toStdString() + "' to change";
        return change;
    }
    const bool takesValue = found->setting.kind != Kind::Action;
    // An action must come without a value and every other kind with a string value: a JSON number
    // 5 instead of the string "5" is refused.
    if (takesValue != value.isString()) {
        change.problem = takesValue ? "a value is needed, as text" : "an action takes no value";
        return change;
    }
    std::string line = found->key;
    if (takesValue) {
        const std::string v = value.toString().toStdString();
        // A name is text of the user's: quoted, so nothing in it is read as
        // another command or parameter.
        line += ' ' + (found->setting.kind == Kind::Name ? scpi::QuoteString(v) : v);
    }
    // From here on the request itself was well formed; whatever goes wrong is reported as the
    // port's error entries, not as a problem.
    change.understood = true;
    // One command, the one named: a value that would make the line say more
    // (a ';', a line end) is refused as the port refuses a bad line.
    const scpi::ParsedLine parsed = scpi::ParseLine(line);
    if (parsed.error != scpi::kNoError) {
        change.errors.push_back(ErrorEntry(parsed.error));
        return change;
    }
    // The single command must be the setting's own, and a command rather than a query; anything
    // else is answered with a syntax error before any command runs.
    if (parsed.commands.size() != 1 || parsed.commands.front().def->id != found->setting.id ||
        parsed.commands.front().query) {
        change.errors.push_back(ErrorEntry(scpi::kSyntaxError));
        return change;
    }
    scpi::Status status;
    RunCommand(parsed.commands.front(), status, false);
    // Every error the command raised is moved into the answer in queue order, which leaves the
    // local queue empty.
    while (status.errors().size() > 0)
        change.errors.push_back(status.errors().next());
    return change;
}
