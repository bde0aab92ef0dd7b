/*
 * Checks the table of instrument controls at compile time and looks up its rows at run time. Four
 * static_asserts walk the constexpr table and fail the build if a rule is broken. The rules are
 * unique ids and names, one row per chip channel, preset columns in order, and switch and stage
 * fields that agree. The two finders are linear scans over the same table.
 */
#include "control/controls.h"

#include "platform/text.h"

#include <algorithm>

namespace {

constexpr bool sameName(std::string_view a, std::string_view b) {
    return EqualIgnoringCase(a, b);
}

// What the readers of the table rely on, checked once here.

constexpr bool idsAndNamesUnique() {
    // Every pair of rows is compared once; the names are compared without regard to case, as
    // FindInstrumentControl(name) compares them.
    const auto table = InstrumentControls();
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].id == table[j].id || sameName(table[i].name, table[j].name)) return false;
    return true;
}

// A chip channel is the triple of kind, device and channel; two rows on the same triple would
// drive one output from two controls.
constexpr bool eachChipChannelDrivenOnce() {
    const auto table = InstrumentControls();
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].kind == table[j].kind && table[i].device == table[j].device &&
                table[i].channel == table[j].channel)
                return false;
    return true;
}

// Every preset column belongs to exactly one control, met in column order: a
// settings record's values then line up with the preset table's columns.
constexpr bool columnsInOrder() {
    int next = 0;
    for (const InstrumentControl &c : InstrumentControls())
        if (c.column != kNoColumn && c.column != next++) return false;
    // Reaching kPresetColumns means no column is left without a control.
    return next == kPresetColumns;
}

constexpr bool rowsConsistent() {
    for (const InstrumentControl &c : InstrumentControls()) {
        const bool isSwitch = c.kind == ControlKind::OutputSwitch;
        // Switches hold no column and adjust no stage; only switches have a write mode; every
        // default lies within its range.
        if (c.perPreset && c.column == kNoColumn) return false;
        if (isSwitch != (c.write != SwitchWrite::None)) return false;
        if (isSwitch && (c.column != kNoColumn || c.stage != 0)) return false;
        if (!(c.minimum <= c.defaultValue && c.defaultValue <= c.maximum)) return false;
        if (c.stage != 0) {
            const auto sw =
                std::ranges::find(InstrumentControls(), c.stage, &InstrumentControl::id);
            if (sw == InstrumentControls().end() || sw->kind != ControlKind::OutputSwitch)
                return false;
        }
    }
    return true;
}

static_assert(idsAndNamesUnique());
static_assert(eachChipChannelDrivenOnce());
static_assert(columnsInOrder());
static_assert(rowsConsistent());

} // namespace

// The first row with a matching id is returned; idsAndNamesUnique guarantees there is at most one.
const InstrumentControl *FindInstrumentControl(int id) {
    for (const InstrumentControl &c : InstrumentControls())
        if (c.id == id) return &c;
    return nullptr;
}

// Case is ignored here, so "vbias" finds VBIAS; unique names leave at most one match.
const InstrumentControl *FindInstrumentControl(std::string_view name) {
    for (const InstrumentControl &c : InstrumentControls())
        if (sameName(c.name, name)) return &c;
    return nullptr;
}
