/*
 * Keeps the preset table as parallel arrays: a name array and one value array per column, all
 * indexed by entry number, with last marking the end of the used entries. Append and Remove move
 * names and every column together so entry k stays aligned, and the name helpers cut names to
 * whole UTF-8 characters within the byte limit.
 */
#include "control/presets.h"

#include <algorithm>
#include <cstring>

PresetStore presets;

std::string_view PresetStore::Name(int k) const {
    if (k < 0 || k > last || k >= kMaxPresets) return {};
    const PresetName &name = names[static_cast<std::size_t>(k)];
    return {name.data(), ::strnlen(name.data(), name.size())};
}

PresetValues PresetStore::Values(int k) const {
    // Gathers entry k's row across the column-major table.
    PresetValues entry{};
    if (k < 0 || k >= kMaxPresets) return entry;
    for (int column = 0; column < kPresetColumns; ++column)
        entry[column] = values[column][k];
    return entry;
}

int PresetStore::Append(std::string_view name, const PresetValues &entry) {
    if (Full()) return -1;
    // Pre-increment: with last at -1 on an empty store, the first entry lands in slot 0.
    const int k = ++last;
    PresetName &stored = names[static_cast<std::size_t>(k)];
    // Zero-filled first, so a name shorter than the slot's previous one leaves no old bytes and
    // stays terminated.
    stored.fill('\0');
    std::copy_n(name.data(), PresetNameLength(name), stored.data());
    for (int column = 0; column < kPresetColumns; ++column)
        values[column][k] = entry[column];
    return k;
}

void PresetStore::Remove(int k) {
    if (k < 0 || k > last) return;
    // Shifts entries k+1..last down one slot; with last 4 and k 1, slots 2..4 move to 1..3.
    std::copy(names.begin() + k + 1, names.begin() + last + 1, names.begin() + k);
    for (auto &column : values)
        std::copy(column.begin() + k + 1, column.begin() + last + 1, column.begin() + k);
    --last;
}

void PresetStore::Clear() {
    *this = PresetStore{};
}

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

std::size_t PresetNameLength(std::string_view name) {
    if (name.size() <= static_cast<std::size_t>(kPresetNameMax)) return name.size();
    // Back up to the first byte of the character that straddles the limit; a
    // character is at most four bytes, so three steps reach its start in valid
    // UTF-8.
    std::size_t cut = kPresetNameMax;
    // Example: a three-byte character at bytes 28-30 puts a continuation byte at 29, so cut backs
    // up once to 28, its first byte, and 28 bytes are kept.
    for (int step = 0; step < 3 && cut > 0 && isContinuationByte(name[cut]); ++step)
        --cut;
    // Still on a continuation byte after three steps means the bytes are not UTF-8, so the plain
    // byte limit applies.
    return isContinuationByte(name[cut]) ? kPresetNameMax : cut;
}

std::size_t PresetNameFromText(std::string_view typed, char (&name)[kPresetNameMax + 1]) {
    // The byte after the limit tells whether the cut falls inside a character.
    std::array<char, kPresetNameMax + 1> kept{};
    std::size_t n = 0;
    for (char c : typed) {
        if (c == '\r' || c == '\n') continue;
        kept[n++] = c;
        if (n == kept.size()) break;
    }
    const std::size_t length = PresetNameLength({kept.data(), n});
    std::copy_n(kept.data(), length, name);
    name[length] = '\0';
    return length;
}
