// The command port's commands on the panel; see commands.h.
#include "app/remote/commands.h"

#include "app/command_line.h"
#include "app/settings_file.h"
#include "control/clock.h"
#include "control/connection.h"
#include "control/controls.h"
#include "control/divider.h"
#include "control/prbs.h"
#include "control/presets.h"
#include "settings/settings.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

using scpi::CommandId;
using scpi::Parameter;

constexpr std::array<std::string_view, 2> kClockSources{"EXTernal", "INTernal"};
constexpr std::array<std::string_view, 3> kSyncModes{"RING", "EYE", "PATTern"};
// The answers: the short forms.
constexpr std::array<std::string_view, 2> kClockSourceAnswers{"EXT", "INT"};
constexpr std::array<int, 3> kSyncModeBoxes{kDivideByRing, kDivideForEyeDiagram, kDivideForPattern};
constexpr std::array<std::string_view, 3> kSyncModeAnswers{"RING", "EYE", "PATT"};
constexpr std::array<std::string_view, 2> kBooleanWords{"ON", "OFF"};

struct PatternItem {
    int order; // 7 or 15
    int ringValue;
};
constexpr std::array<PatternItem, 2> kPatterns{{{7, kPrbs7}, {15, kPrbs15}}};

struct Reply {
    int error = scpi::kNoError;
    std::optional<std::string> answer;
};

Reply Error(int code) {
    return {code, std::nullopt};
}
Reply Answer(std::string text) {
    return {scpi::kNoError, std::move(text)};
}
Reply Done() {
    return {};
}

// ---- the panel, as the user's hand reaches it ---------------------------------

void Commit(int control) {
    CallCtrlCallback(panelHandle, control, EVENT_COMMIT, 0, 0, nullptr);
}

int IntValue(int control) {
    int value = 0;
    GetCtrlVal(panelHandle, control, &value);
    return value;
}

template <std::size_t N> std::string TextValue(int control) {
    char text[N] = {};
    GetCtrlVal(panelHandle, control, text);
    return text;
}

std::string FloatText(float value) {
    // The shortest text that reads back as the very value the control holds.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : "0";
}

std::string Flag(bool on) {
    return on ? "1" : "0";
}

// A whole number from a parameter; nullopt for a fraction.
std::optional<int> WholeNumber(const Parameter &p) {
    if (!(std::fabs(p.number) < 1e9) || std::trunc(p.number) != p.number) return std::nullopt;
    return static_cast<int>(p.number);
}

int PresetCount() {
    int count = 0;
    GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &count);
    return count;
}

std::string PresetName(int index) {
    char name[kPresetNameMax + 1] = {};
    GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, index, name);
    return name;
}

// The serial number the panel shows, fit for one field of an answer.
std::string SerialField() {
    if (connected != 1) return "0";
    std::string serial = TextValue<64>(PANELMAIN_SERIAL_N);
    for (char &c : serial) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || c == ',' || c == ';' || c == '"') c = '_';
    }
    return serial.empty() ? "0" : serial;
}

// ---- the commands ---------------------------------------------------------------

Reply ClockSource(const scpi::Command &c) {
    if (c.query) {
        if (IntValue(PANELMAIN_EXT_CLK) == 1) return Answer(std::string(kClockSourceAnswers[0]));
        if (IntValue(PANELMAIN_INT_VCO) == 1) return Answer(std::string(kClockSourceAnswers[1]));
        return Answer("NONE"); // before the first connection chooses one
    }
    const auto choice = scpi::MatchChoice(c.params[0].text, kClockSources);
    if (!choice) return Error(scpi::kIllegalParameterValue);
    const int box = *choice == 0 ? PANELMAIN_EXT_CLK : PANELMAIN_INT_VCO;
    SetCtrlVal(panelHandle, box, 1);
    Commit(box);
    return Done();
}

Reply ClockBand(const scpi::Command &c) {
    if (c.query) return Answer(std::to_string(IntValue(PANELMAIN_VCO_SEL)));
    const std::optional<int> band = WholeNumber(c.params[0]);
    if (!band) return Error(scpi::kIllegalParameterValue);
    if (*band < kFirstBand || *band > kLastBand) return Error(scpi::kDataOutOfRange);
    // The band ring is hidden while the external clock is chosen: a hand cannot
    // reach it then, and a band sent meanwhile would switch the instrument to
    // the VCO behind the panel's back.
    if (IntValue(PANELMAIN_INT_VCO) != 1) return Error(scpi::kSettingsConflict);
    SetCtrlVal(panelHandle, PANELMAIN_VCO_SEL, *band);
    Commit(PANELMAIN_VCO_SEL);
    return Done();
}

Reply SyncDivider(const scpi::Command &c) {
    if (c.query) return Answer(std::to_string(IntValue(PANELMAIN_DIV_RING)));
    const std::optional<int> ratio = WholeNumber(c.params[0]);
    // The ring refuses a value it does not list.
    if (!ratio || SetCtrlVal(panelHandle, PANELMAIN_DIV_RING, *ratio) < 0)
        return Error(scpi::kIllegalParameterValue);
    Commit(PANELMAIN_DIV_RING);
    return Done();
}

Reply SyncMode(const scpi::Command &c) {
    if (c.query) {
        for (std::size_t i = 0; i < kSyncModeBoxes.size(); ++i)
            if (IntValue(kSyncModeBoxes[i]) == 1) return Answer(std::string(kSyncModeAnswers[i]));
        return Answer("NONE");
    }
    const auto choice = scpi::MatchChoice(c.params[0].text, kSyncModes);
    if (!choice) return Error(scpi::kIllegalParameterValue);
    SetCtrlVal(panelHandle, kSyncModeBoxes[*choice], 1);
    Commit(kSyncModeBoxes[*choice]);
    return Done();
}

Reply PrbsPattern(const scpi::Command &c) {
    if (c.query) {
        const int item = IntValue(PANELMAIN_PRBS_SEL);
        for (const PatternItem &p : kPatterns)
            if (p.ringValue == item) return Answer(std::to_string(p.order));
        return Answer("0");
    }
    const std::optional<int> order = WholeNumber(c.params[0]);
    for (const PatternItem &p : kPatterns) {
        if (order && p.order == *order) {
            SetCtrlVal(panelHandle, PANELMAIN_PRBS_SEL, p.ringValue);
            Commit(PANELMAIN_PRBS_SEL);
            return Done();
        }
    }
    return Error(scpi::kIllegalParameterValue);
}

Reply Analog(const scpi::Command &c) {
    // The parser has checked the name against the same table.
    const InstrumentControl *a = FindInstrumentControl(c.name);
    if (!a) return Error(scpi::kUndefinedHeader);
    if (c.query) {
        float value = 0.0f;
        GetCtrlVal(panelHandle, a->id, &value);
        return Answer(FloatText(value));
    }
    // Refused, not coerced: a script that asks for more than the control
    // reaches must learn it, not get the limit instead.
    const double volts = c.params[0].number;
    if (!(volts >= a->minimum && volts <= a->maximum)) return Error(scpi::kDataOutOfRange);
    SetCtrlVal(panelHandle, a->id, volts);
    Commit(a->id);
    return Done();
}

Reply OutputSwitch(const scpi::Command &c, int control) {
    if (c.query) return Answer(Flag(IntValue(control) == 1));
    const Parameter &p = c.params[0];
    int on = -1;
    if (p.kind == Parameter::Kind::Word) {
        if (const auto choice = scpi::MatchChoice(p.text, kBooleanWords)) on = *choice == 0 ? 1 : 0;
    } else if (p.number == 0.0 || p.number == 1.0) {
        on = static_cast<int>(p.number);
    }
    if (on < 0) return Error(scpi::kIllegalParameterValue);
    SetCtrlVal(panelHandle, control, on);
    Commit(control);
    return Done();
}

Reply PresetCatalog() {
    std::string names;
    const int count = PresetCount();
    for (int i = 0; i < count; ++i) {
        if (i > 0) names += ',';
        names += scpi::QuoteString(PresetName(i));
    }
    return Answer(names);
}

Reply PresetSelect(const scpi::Command &c) {
    const int count = PresetCount();
    if (c.query) {
        int index = -1;
        if (count > 0) GetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, &index);
        return Answer(std::to_string(index + 1)); // 0: no preset
    }
    const Parameter &p = c.params[0];
    int index = -1;
    if (p.kind == Parameter::Kind::Text) {
        for (int i = 0; i < count && index < 0; ++i)
            if (PresetName(i) == p.text) index = i;
        if (index < 0) return Error(scpi::kIllegalParameterValue);
    } else {
        const std::optional<int> number = WholeNumber(p);
        if (!number) return Error(scpi::kIllegalParameterValue);
        if (*number < 1 || *number > count) return Error(scpi::kDataOutOfRange);
        index = *number - 1;
    }
    SetCtrlIndex(panelHandle, PANELMAIN_LISTBOX, index);
    Commit(PANELMAIN_LISTBOX);
    return Done();
}

Reply PresetAdd(const scpi::Command &c) {
    const std::string &name = c.params[0].text;
    // A longer name would be cut, and a script could no longer select it by
    // the name it gave.
    if (name.size() > static_cast<std::size_t>(kPresetNameMax)) return Error(scpi::kTooMuchData);
    if (lastPreset >= kMaxPresets - 1) return Error(scpi::kSettingsConflict);
    // The name goes through the box the user types into; what the user may
    // have been typing there is put back afterwards.
    const std::string typed = TextValue<4 * kPresetNameMax + 1>(PANELMAIN_ADD_EDIT_FREQUENCY);
    SetCtrlVal(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY, name.c_str());
    Commit(PANELMAIN_PROGRAM);
    SetCtrlVal(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY, typed.c_str());
    return Done();
}

Reply PresetDelete() {
    if (PresetCount() == 0) return Error(scpi::kSettingsConflict);
    Commit(PANELMAIN_DELBUT);
    return Done();
}

Reply Run(const scpi::Command &c, scpi::ErrorQueue &errors) {
    switch (c.def->id) {
    case CommandId::Identify:
        return Answer("ORVA,ZTX880Q," + SerialField() + "," + std::string(ProgramVersion()));
    case CommandId::OperationDone:
        // Commands run to their end before the next is read.
        return Answer("1");
    case CommandId::ClearStatus:
        errors.clear();
        return Done();
    case CommandId::NextError:
        return Answer(errors.next());
    case CommandId::Connected:
        return Answer(Flag(connected == 1));
    case CommandId::Save:
        // Another process holds the file: saving here would overwrite its presets.
        if (!MaySaveSettings()) return Error(scpi::kMassStorageError);
        return SaveSettings(SettingsFile()) == 1 ? Done() : Error(scpi::kMassStorageError);
    case CommandId::ClockSource:
        return ClockSource(c);
    case CommandId::ClockBand:
        return ClockBand(c);
    case CommandId::ClockReference:
        return Answer(scpi::QuoteString(TextValue<128>(PANELMAIN_REF_CLK_NOTIF)));
    case CommandId::SyncDivider:
        return SyncDivider(c);
    case CommandId::SyncMode:
        return SyncMode(c);
    case CommandId::PrbsPattern:
        return PrbsPattern(c);
    case CommandId::PrbsReset:
        Commit(PANELMAIN_PRBS_RESET_2);
        return Done();
    case CommandId::Analog:
        return Analog(c);
    case CommandId::OutputData1:
        return OutputSwitch(c, PANELMAIN_2633_ON_OFF);
    case CommandId::OutputClock1:
        return OutputSwitch(c, PANELMAIN_2611_ON_OFF);
    case CommandId::OutputData2:
        return OutputSwitch(c, PANELMAIN_2622_ON_OFF);
    case CommandId::PresetCatalog:
        return PresetCatalog();
    case CommandId::PresetSelect:
        return PresetSelect(c);
    case CommandId::PresetAdd:
        return PresetAdd(c);
    case CommandId::PresetDelete:
        return PresetDelete();
    }
    return Error(scpi::kUndefinedHeader);
}

} // namespace

std::optional<std::string> RunCommandLine(std::string_view line, scpi::ErrorQueue &errors) {
    const scpi::ParsedLine parsed = scpi::ParseLine(line);
    if (parsed.error != scpi::kNoError) {
        errors.push(parsed.error);
        return std::nullopt;
    }
    // The callbacks hand the keyboard to the data-rate list, as after a click;
    // a script must not take it from someone typing at the panel meanwhile.
    const int focus = GetActiveCtrl(panelHandle);
    std::optional<std::string> answers;
    for (const scpi::Command &command : parsed.commands) {
        const Reply reply = Run(command, errors);
        if (reply.error != scpi::kNoError) errors.push(reply.error);
        if (!reply.answer) continue;
        if (answers)
            *answers += ';' + *reply.answer;
        else
            answers = *reply.answer;
    }
    if (focus > 0 && GetActiveCtrl(panelHandle) != focus) SetActiveCtrl(panelHandle, focus);
    return answers;
}
