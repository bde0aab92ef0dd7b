// The command port's commands on the panel; see commands.h.
#include "remote/commands.h"

#include "control/analog.h"
#include "control/clock.h"
#include "control/connection.h"
#include "control/controls.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control/panel_view.h"
#include "control/prbs.h"
#include "control/presets.h"
#include "control/settings_model.h"
#include "platform/text.h"
#include "session/monitor.h"
#include "session/options.h"
#include "session/probe.h"
#include "session/settings_file.h"
#include "settings/settings.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

using scpi::CommandId;
using scpi::NumericKeyword;
using scpi::Parameter;

constexpr std::array<std::string_view, 2> kClockSources{"EXTernal", "INTernal"};
constexpr std::array<std::string_view, 3> kSyncModes{"RING", "EYE", "PATTern"};
// The answers: the short forms.
constexpr std::array<std::string_view, 2> kClockSourceAnswers{"EXT", "INT"};
constexpr std::array<int, 3> kSyncModeBoxes{kDivideByRing, kDivideForEyeDiagram, kDivideForPattern};
constexpr std::array<DividerMode, 3> kSyncModeModes{DividerMode::Ring, DividerMode::EyeDiagram,
                                                    DividerMode::Pattern};
constexpr std::array<std::string_view, 3> kSyncModeAnswers{"RING", "EYE", "PATT"};
constexpr std::array<std::string_view, 2> kBooleanWords{"ON", "OFF"};
constexpr std::array kOutputSwitches{PANELMAIN_2633_ON_OFF, PANELMAIN_2611_ON_OFF,
                                     PANELMAIN_2622_ON_OFF};

struct PatternItem {
    int order; // 7 or 15
    int ringValue;
};
constexpr std::array<PatternItem, 2> kPatterns{{{7, kPrbs7}, {15, kPrbs15}}};

// What *RST and DEF set: the panel resource's defaults (main.uir), as the
// settings model starts from them; the analog ones from the control table,
// which holds them as main.uir gives them.
constexpr int kDefaultOrder = 15; // the pattern, by its order
constexpr int kMinimumRatio = 2;
constexpr int kMaximumRatio = 512;

// The 16 bits of a SCPI status register; bit 15 is never used.
constexpr double kRegisterMaximum = 32767;
constexpr double kByteMaximum = 255;

// A number a script computed (0.1 * 33) may miss a limit by a rounding error
// of its own: that close, it means the limit.
constexpr double kLimitSnap = 1e-9;

constexpr std::string_view kSystemVersion = "1999.0";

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
// A set puts its value into the settings model and onto the control together
// (SetShown), then runs the control's callback as a commit, as a click does;
// a query reads the model.

void Commit(int control) {
    CallCtrlCallback(panelHandle, control, EVENT_COMMIT, 0, 0, nullptr);
}

std::string Flag(bool on) {
    return on ? "1" : "0";
}

int PresetCount() {
    return presets.Count();
}

// A data-rate name as the store holds it: byte for byte as it was given.
std::string PresetName(int index) {
    return std::string(presets.Name(index));
}

// The name as the panel shows it, in UTF-8 (see NameAsUtf8): an answer is
// always UTF-8, so a client decoding it never fails.
std::string ShownName(const std::string &bytes) {
    return NameAsUtf8(bytes);
}

// The serial number the panel shows, fit for one field of an answer.
std::string SerialField() {
    if (connected != 1) return "0";
    std::string serial(shown.Serial());
    for (char &c : serial) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || c == ',' || c == ';' || c == '"') c = '_';
    }
    return serial.empty() ? "0" : serial;
}

// ---- numbers as SCPI clients send them --------------------------------------------

struct Limits {
    double minimum, maximum, defaultValue;
    bool whole; // an integer setting: the value is rounded first
};

// The value a set asks for: a keyword's limit or default, or the number
// (rounded for a whole-number setting, within kLimitSnap of a limit taken as
// that limit). Out of range is -222.
std::optional<double> Resolve(const Parameter &p, const Limits &limits, int *error) {
    double value = p.number;
    switch (scpi::KeywordOf(p)) {
    case NumericKeyword::Minimum:
        return limits.minimum;
    case NumericKeyword::Maximum:
        return limits.maximum;
    case NumericKeyword::Default:
        return limits.defaultValue;
    case NumericKeyword::None:
        break;
    }
    if (limits.whole) {
        value = std::round(value);
    } else {
        if (std::fabs(value - limits.minimum) <= kLimitSnap) value = limits.minimum;
        if (std::fabs(value - limits.maximum) <= kLimitSnap) value = limits.maximum;
    }
    if (!(value >= limits.minimum && value <= limits.maximum)) {
        *error = scpi::kDataOutOfRange;
        return std::nullopt;
    }
    return value;
}

// The answer of a numeric query that asks for a limit or the default
// (ANAL:D1? MAX), nullopt for a plain query.
std::optional<std::string> LimitAnswer(const scpi::Command &c, const Limits &limits) {
    if (c.params.empty()) return std::nullopt;
    double value = limits.defaultValue;
    if (scpi::KeywordOf(c.params[0]) == NumericKeyword::Minimum) value = limits.minimum;
    if (scpi::KeywordOf(c.params[0]) == NumericKeyword::Maximum) value = limits.maximum;
    if (limits.whole) return std::to_string(static_cast<long>(value));
    return scpi::NumberText(static_cast<float>(value));
}

// A set's value for a whole-number setting, or the error that refuses it.
struct Whole {
    int value = 0;
    int error = scpi::kNoError;
};
Whole WholeValue(const Parameter &p, const Limits &limits) {
    Whole w;
    if (const std::optional<double> v = Resolve(p, limits, &w.error))
        w.value = static_cast<int>(*v);
    return w;
}

// A boolean as SCPI reads it: ON, OFF, or a number rounded, nonzero being ON.
// -1 for a word that is neither.
int BooleanValue(const Parameter &p) {
    if (p.kind == Parameter::Kind::Word) {
        const auto choice = scpi::MatchChoice(p.text, kBooleanWords);
        return choice ? (*choice == 0 ? 1 : 0) : -1;
    }
    return std::round(p.number) != 0.0 ? 1 : 0;
}

// Leaves the data-rate list with no item selected; nothing reaches the
// instrument. The analog controls then edit no stored preset.
void SelectNoPreset() {
    presets.current = kNoPreset;
    ShowListSelection();
    Commit(PANELMAIN_LISTBOX);
}

// ---- the commands ---------------------------------------------------------------

constexpr Limits kBandLimits{kFirstBand, kLastBand, kDefaultBand, true};
constexpr Limits kRatioLimits{kMinimumRatio, kMaximumRatio, kDefaultRatio, true};
constexpr Limits kPatternLimits{7, 15, kDefaultOrder, true};
constexpr Limits kByteLimits{0, kByteMaximum, 0, true};
constexpr Limits kRegisterLimits{0, kRegisterMaximum, 0, true};

Limits AnalogLimits(const InstrumentControl &a) {
    return {a.minimum, a.maximum, a.defaultValue, false};
}

Limits PresetLimits() {
    return {1, static_cast<double>(PresetCount()), 1, true};
}

// The pattern, a reset and the output stages are not restored by a
// reconnect (the instrument's own state is read back then), so while no
// instrument is connected, or its board does not answer (its return is a
// reconnect too), they are refused instead of changing the panel.
bool InstrumentMissing() {
    return QuestionableCondition() != 0;
}

Reply ClockSource(const scpi::Command &c) {
    if (c.query) {
        if (shown.source == ClockSource::External)
            return Answer(std::string(kClockSourceAnswers[0]));
        if (shown.source == ClockSource::Vco) return Answer(std::string(kClockSourceAnswers[1]));
        return Answer("NONE"); // before the first connection chooses one
    }
    const auto choice = scpi::MatchChoice(c.params[0].text, kClockSources);
    if (!choice) return Error(scpi::kIllegalParameterValue);
    const int box = *choice == 0 ? PANELMAIN_EXT_CLK : PANELMAIN_INT_VCO;
    SetShown(box, 1);
    Commit(box);
    return Done();
}

Reply ClockBand(const scpi::Command &c) {
    if (c.query) {
        if (auto limit = LimitAnswer(c, kBandLimits)) return Answer(*limit);
        return Answer(std::to_string(shown.band));
    }
    const Whole band = WholeValue(c.params[0], kBandLimits);
    if (band.error) return Error(band.error);
    // The band ring is hidden while the external clock is chosen: a hand cannot
    // reach it then, and a band sent meanwhile would switch the instrument to
    // the VCO behind the panel's back.
    if (shown.source != ClockSource::Vco) return Error(scpi::kSettingsConflict);
    SetShown(PANELMAIN_VCO_SEL, band.value);
    Commit(PANELMAIN_VCO_SEL);
    return Done();
}

Reply SyncDivider(const scpi::Command &c) {
    if (c.query) {
        if (auto limit = LimitAnswer(c, kRatioLimits)) return Answer(*limit);
        return Answer(std::to_string(shown.ringRatio));
    }
    const Whole ratio = WholeValue(c.params[0], kRatioLimits);
    if (ratio.error) return Error(ratio.error);
    // The ring refuses a value it does not list (an odd ratio).
    if (SetShown(PANELMAIN_DIV_RING, ratio.value) < 0)
        return Error(scpi::kIllegalParameterValue);
    Commit(PANELMAIN_DIV_RING);
    return Done();
}

Reply SyncMode(const scpi::Command &c) {
    if (c.query) {
        for (std::size_t i = 0; i < kSyncModeModes.size(); ++i)
            if (shown.divider == kSyncModeModes[i]) return Answer(std::string(kSyncModeAnswers[i]));
        return Answer("NONE");
    }
    const auto choice = scpi::MatchChoice(c.params[0].text, kSyncModes);
    if (!choice) return Error(scpi::kIllegalParameterValue);
    SetShown(kSyncModeBoxes[*choice], 1);
    Commit(kSyncModeBoxes[*choice]);
    return Done();
}

Reply PrbsPattern(const scpi::Command &c) {
    if (c.query) {
        if (auto limit = LimitAnswer(c, kPatternLimits)) return Answer(*limit);
        for (const PatternItem &p : kPatterns)
            if (p.ringValue == shown.pattern) return Answer(std::to_string(p.order));
        return Answer("0");
    }
    const Whole order = WholeValue(c.params[0], kPatternLimits);
    if (order.error) return Error(order.error);
    for (const PatternItem &p : kPatterns) {
        if (p.order != order.value) continue;
        if (InstrumentMissing()) return Error(scpi::kHardwareMissing);
        SetShown(PANELMAIN_PRBS_SEL, p.ringValue);
        Commit(PANELMAIN_PRBS_SEL);
        return Done();
    }
    return Error(scpi::kIllegalParameterValue);
}

Reply PrbsReset() {
    if (InstrumentMissing()) return Error(scpi::kHardwareMissing);
    Commit(PANELMAIN_PRBS_RESET_2);
    return Done();
}

Reply Analog(const scpi::Command &c) {
    // The parser has checked the name against the same table.
    const InstrumentControl *a = FindInstrumentControl(c.name);
    if (!a) return Error(scpi::kUndefinedHeader);
    const Limits limits = AnalogLimits(*a);
    if (c.query) {
        if (auto limit = LimitAnswer(c, limits)) return Answer(*limit);
        return Answer(scpi::NumberText(shown.Value(*a)));
    }
    // Refused, not coerced: a script that asks for more than the control
    // reaches must learn it, not get the limit instead.
    int error = scpi::kNoError;
    const std::optional<double> volts = Resolve(c.params[0], limits, &error);
    if (!volts) return Error(error);
    SetShown(a->id, *volts);
    Commit(a->id);
    return Done();
}

Reply OutputSwitch(const scpi::Command &c, int control) {
    if (c.query) return Answer(Flag(shown.On(*FindInstrumentControl(control))));
    const int on = BooleanValue(c.params[0]);
    if (on < 0) return Error(scpi::kIllegalParameterValue);
    if (InstrumentMissing()) return Error(scpi::kHardwareMissing);
    SetShown(control, on);
    Commit(control);
    return Done();
}

Reply PresetCatalog() {
    std::string names;
    const int count = PresetCount();
    for (int i = 0; i < count; ++i) {
        if (i > 0) names += ',';
        names += scpi::QuoteString(ShownName(PresetName(i)));
    }
    return Answer(names);
}

Reply PresetSelect(const scpi::Command &c) {
    const int count = PresetCount();
    if (c.query) {
        if (auto limit = LimitAnswer(c, PresetLimits())) return Answer(*limit);
        const int index = count > 0 ? presets.current : -1;
        return Answer(std::to_string(index + 1)); // 0: no preset
    }
    const Parameter &p = c.params[0];
    int index = -1;
    if (scpi::IsNoneWord(p) ||
        (p.kind == Parameter::Kind::Number && std::round(p.number) == 0.0)) {
        // No preset selected, as with an empty list: the analog commands that
        // follow edit none of the stored presets.
        SelectNoPreset();
        return Done();
    }
    if (p.kind == Parameter::Kind::Text) {
        // By the name as given, or as the panel shows (and PRES:CAT? answers) it.
        for (int i = 0; i < count && index < 0; ++i) {
            const std::string name = PresetName(i);
            if (name == p.text || ShownName(name) == p.text) index = i;
        }
        if (index < 0) return Error(scpi::kIllegalParameterValue);
    } else {
        const Whole number = WholeValue(p, PresetLimits());
        if (number.error) return Error(number.error);
        index = number.value - 1;
    }
    presets.current = index;
    ShowListSelection();
    Commit(PANELMAIN_LISTBOX);
    return Done();
}

Reply PresetAdd(const scpi::Command &c) {
    const std::string &name = c.params[0].text;
    // A longer name would be cut, and a script could no longer select it by
    // the name it gave.
    if (name.size() > static_cast<std::size_t>(kPresetNameMax)) return Error(scpi::kTooMuchData);
    // A nameless preset could not be told apart (the panel refuses it too,
    // with a message box a script would leave waiting).
    if (name.find_first_not_of(" \t") == std::string::npos)
        return Error(scpi::kIllegalParameterValue);
    if (presets.Full()) return Error(scpi::kSettingsConflict);
    // As the add button does, without the name box: what the user may be
    // typing there stays.
    if (!AddPreset(name)) return Error(scpi::kIllegalParameterValue);
    return Done();
}

Reply PresetDelete() {
    // Nothing selected, nothing to delete (the button deletes nothing either).
    if (PresetCount() == 0 || presets.current < 0) return Error(scpi::kSettingsConflict);
    Commit(PANELMAIN_DELBUT);
    return Done();
}

bool IsRemoteAnalog(const InstrumentControl &c) {
    return (c.kind == ControlKind::Dac || c.kind == ControlKind::Pot) && c.perPreset;
}

// *RST: the instrument controls to a defined state, on the panel and the
// instrument, by the same commits a hand would make: the output stages off
// first (whatever moves next, nothing reaches a cable meanwhile), then the
// external clock, the divider ring's default ratio, PRBS15 and every analog
// control's default. The data-rate list is left with no preset selected, so
// neither the defaults nor the analog sets of a script that starts with *RST
// edit a stored preset; the list and every preset's values stay. Nothing is
// written to the settings file.
Reply Reset() {
    SelectNoPreset();
    int error = scpi::kNoError;
    const bool missing = InstrumentMissing();
    for (int control : kOutputSwitches) {
        if (!shown.On(*FindInstrumentControl(control))) continue;
        if (missing) {
            error = scpi::kHardwareMissing;
            continue;
        }
        SetShown(control, 0);
        Commit(control);
    }
    SetShown(PANELMAIN_VCO_SEL, kDefaultBand);
    SetShown(PANELMAIN_EXT_CLK, 1);
    Commit(PANELMAIN_EXT_CLK);
    SetShown(PANELMAIN_DIV_RING, kDefaultRatio);
    SetShown(kDivideByRing, 1);
    Commit(kDivideByRing);
    if (shown.pattern != kDefaultPattern) {
        if (missing) {
            error = scpi::kHardwareMissing;
        } else {
            SetShown(PANELMAIN_PRBS_SEL, kDefaultPattern);
            Commit(PANELMAIN_PRBS_SEL);
        }
    }
    for (const InstrumentControl &a : InstrumentControls()) {
        if (!IsRemoteAnalog(a)) continue;
        SetShown(a.id, a.defaultValue);
        Commit(a.id);
    }
    return Error(error);
}

// *TST?: the probe's reads of every chip; 0 when all answered.
Reply SelfTest() {
    if (connected != 1) return {scpi::kHardwareMissing, "1"};
    if (SilentChips() > 0) return {scpi::kSelfTestFailed, "1"};
    return Answer("0");
}

Reply RegisterEnable(const scpi::Command &c, unsigned &enable, const Limits &limits) {
    if (c.query) {
        if (auto limit = LimitAnswer(c, limits)) return Answer(*limit);
        return Answer(std::to_string(enable));
    }
    const Whole value = WholeValue(c.params[0], limits);
    if (value.error) return Error(value.error);
    enable = static_cast<unsigned>(value.value);
    return Done();
}

Reply Run(const scpi::Command &c, scpi::Status &status, bool messageAvailable) {
    switch (c.def->id) {
    case CommandId::Identify:
        return Answer(InstrumentIdentity());
    case CommandId::OperationDone:
        // Commands run to their end before the next is taken.
        if (c.query) return Answer("1");
        status.operationComplete();
        return Done();
    case CommandId::ClearStatus:
        status.clear();
        return Done();
    case CommandId::EventEnable:
        return RegisterEnable(c, status.eventEnable, kByteLimits);
    case CommandId::EventStatus:
        return Answer(std::to_string(status.readEventStatus()));
    case CommandId::Options:
        return Answer("0");
    case CommandId::Reset:
        return Reset();
    case CommandId::ServiceEnable: {
        Reply r = RegisterEnable(c, status.serviceEnable, kByteLimits);
        status.serviceEnable &= ~scpi::kMasterSummaryBit; // bit 6 has no enable
        return r;
    }
    case CommandId::StatusByte:
        return Answer(std::to_string(status.statusByte(messageAvailable)));
    case CommandId::SelfTest:
        return SelfTest();
    case CommandId::Wait:
        return Done(); // nothing is ever pending
    case CommandId::NextError:
        return Answer(status.errors().next());
    case CommandId::Version:
        return Answer(std::string(kSystemVersion));
    case CommandId::OperationEvent:
        return Answer(std::to_string(status.operation.readEvent()));
    case CommandId::OperationCondition:
        return Answer(std::to_string(status.operation.condition));
    case CommandId::OperationEnable:
        return RegisterEnable(c, status.operation.enable, kRegisterLimits);
    case CommandId::QuestionableEvent:
        return Answer(std::to_string(status.questionable.readEvent()));
    case CommandId::QuestionableCondition:
        return Answer(std::to_string(status.questionable.condition));
    case CommandId::QuestionableEnable:
        return RegisterEnable(c, status.questionable.enable, kRegisterLimits);
    case CommandId::StatusPreset:
        status.preset();
        return Done();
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
        return Answer(scpi::QuoteString(std::string(shown.Reference())));
    case CommandId::SyncDivider:
        return SyncDivider(c);
    case CommandId::SyncMode:
        return SyncMode(c);
    case CommandId::PrbsPattern:
        return PrbsPattern(c);
    case CommandId::PrbsReset:
        return PrbsReset();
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

std::string InstrumentIdentity() {
    return "ORVA,ZTX880Q," + SerialField() + "," + std::string(ProgramVersion());
}

unsigned QuestionableCondition() {
    switch (ShownConnectionStatus()) {
    case ConnectionStatus::NotConnected:
        return scpi::kNotConnectedBit;
    case ConnectionStatus::NoResponse:
        return scpi::kNoResponseBit;
    case ConnectionStatus::Connected:
        break;
    }
    return 0;
}

std::optional<std::string> RunCommand(const scpi::Command &command, scpi::Status &status,
                                      bool messageAvailable) {
    status.questionable.setCondition(QuestionableCondition());
    // The callbacks hand the keyboard to the data-rate list, as after a click;
    // a script must not take it from someone typing at the panel meanwhile.
    const int focus = GetActiveCtrl(panelHandle);
    // Bus work that did not land (a chip that did not acknowledge a write, a
    // board without power, a transfer that failed) is the command's failure:
    // the panel keeps the value, as for a hand, and the instrument is brought
    // in line once it answers again; the client learns it from -240, which
    // names the chip.
    const bool wasOpen = connected == 1 && usb_lostQ() != 1;
    const unsigned unansweredBefore = UnansweredWrites();
    Reply reply = Run(command, status, messageAvailable);
    std::string detail;
    if (reply.error == scpi::kNoError && wasOpen && usb_lostQ() == 1) {
        // The chips could not answer what never reached them: the USB is named.
        reply.error = scpi::kHardwareError;
        detail = "a USB transfer to the instrument failed";
    } else if (reply.error == scpi::kNoError && UnansweredWrites() != unansweredBefore) {
        reply.error = scpi::kHardwareError;
        detail = std::string(LastUnansweredChip()) + " did not acknowledge";
    }
    if (reply.error != scpi::kNoError) status.error(reply.error, detail);
    if (focus > 0 && GetActiveCtrl(panelHandle) != focus) SetActiveCtrl(panelHandle, focus);
    status.questionable.setCondition(QuestionableCondition());
    return std::move(reply.answer);
}

std::optional<std::string> RunCommandLine(std::string_view line, scpi::Status &status) {
    const scpi::ParsedLine parsed = scpi::ParseLine(line);
    if (parsed.error != scpi::kNoError) {
        status.error(parsed.error);
        return std::nullopt;
    }
    std::optional<std::string> answers;
    for (const scpi::Command &command : parsed.commands) {
        std::optional<std::string> answer = RunCommand(command, status, answers.has_value());
        if (!answer) continue;
        if (answers)
            *answers += ';' + *answer;
        else
            answers = std::move(answer);
    }
    return answers;
}
