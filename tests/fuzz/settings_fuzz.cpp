// Fuzz target for the settings file's whole load path: any bytes in
// settings.cfg, read from disk (now and then past the size cap), must load
// without a fault into the preset store within its limits, and the data-rate
// list drawn from the store must hold every name byte for byte; what was left out must be told and
// the file kept as the .bak; and the save that follows must write a sound file
// that loads as the same list and saves again to the very same bytes. That
// sound file with one line taken out must cost exactly the record the line
// was in, whatever the names look like (unless a name starts with the key of
// a value line other than D1: such a name may stand in for the missing line;
// or a name reads as a value line the program writes, which is always told).
#include "control/panel_view.h"
#include "control/presets.h"
#include "settings/settings.h"
#include "settings/settings_format.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include "settings/safe_file.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::string folder, path, backup;

// The failed line is told first: a crash report alone points only at this
// function.
void Require(bool condition, unsigned line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "settings_fuzz: requirement failed at line %u\n", line);
    __builtin_trap();
}

std::string ReadAll(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string &file) {
    return ::access(file.c_str(), F_OK) == 0;
}

void CheckLimits(const SettingsContent &content) {
    Require(content.count >= 0 && content.count <= kMaxPresets);
    for (int k = 0; k < content.count; ++k) {
        const SettingsRecord &record = content.records[k];
        const std::size_t length = ::strnlen(record.name.data(), record.name.size());
        Require(length <= static_cast<std::size_t>(kPresetNameMax));
        Require(std::memchr(record.name.data(), '\n', length) == nullptr);
        Require(std::memchr(record.name.data(), '\r', length) == nullptr);
        for (float value : record.values)
            Require(std::isfinite(value));
        for (int state : record.switches)
            Require(state == 0 || state == 1);
    }
}

// The names the store holds.
std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (int k = 0; k < presets.Count(); ++k)
        names.emplace_back(presets.Name(k));
    return names;
}

// The data-rate list's labels, read through a buffer larger than any name.
std::vector<std::string> Labels() {
    int count = 0;
    Require(GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &count) == 0);
    std::vector<std::string> labels;
    for (int k = 0; k < count; ++k) {
        char label[256] = {};
        Require(GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, k, label) == 0);
        labels.emplace_back(label);
    }
    return labels;
}

void RemoveBackups() {
    for (int generation = 0; generation < kSettingsBackups; ++generation)
        ::unlink(BackupName(backup, generation).c_str());
}

void RemoveFiles() {
    ::unlink(path.c_str());
    RemoveBackups();
    ::rmdir(folder.c_str());
}

// Whether a name's first word is the key of a value line other than D1.
bool NamedLikeAValueLine(std::string_view name) {
    const auto start = name.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    name.remove_prefix(start);
    const std::string_view word = name.substr(0, name.find_first_of(" \t"));
    for (int line = 1; !SettingsKey(line).empty(); ++line)
        if (word == SettingsKey(line)) return true;
    return false;
}

// The sound file written with line `gone` (0-based) taken out.
std::string WithoutLine(const std::string &file, int gone) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = file.find('\n', start);
        lines.emplace_back(std::string_view(file).substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string out;
    bool first = true;
    for (int line = 0; line < static_cast<int>(lines.size()); ++line) {
        if (line == gone) continue;
        if (!first) out += '\n';
        out += lines[static_cast<std::size_t>(line)];
        first = false;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "settings_fuzz";
    static char *args[] = {name, nullptr};
    Require(InitUserInterface(1, args) == 1);
    panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
    Require(panelHandle >= 0);
    // The files live in a folder of their own, in memory where there is such a
    // file system: every input is written, read, copied and saved twice.
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/settings_fuzz.XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
    path = folder + "/settings.cfg";
    backup = path + ".bak";
    std::atexit(RemoveFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    // About one input in 256, chosen by a hash of its bytes (so the fuzzer
    // cannot learn to ask for the slow case every time, and a crash still
    // replays), lies at the end of a file past the size cap, which cuts it in
    // the middle.
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    // The padding is lines of 4 KiB ("x" and blanks), not millions of empty
    // ones: the instrumented loader needs seconds per million lines, which made
    // this case run past the fuzzer's time limit.
    if (size > 0 && (hash & 0xFF) == 0) {
        const std::size_t pad = kMaxSettingsBytes - size / 2;
        std::string padding;
        padding.reserve(pad);
        while (padding.size() < pad) {
            const std::size_t line = std::min<std::size_t>(4096, pad - padding.size());
            padding += 'x';
            padding.append(line - 1, ' ');
            padding.back() = '\n';
        }
        bytes.insert(0, padding);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        Require(static_cast<bool>(out.flush()));
    }
    RemoveBackups();

    // What the load must take in: the text format's reading of the bytes
    // within the cap, up to the last line end there.
    const bool oversized = bytes.size() > kMaxSettingsBytes;
    const std::string within =
        oversized ? bytes.substr(0, bytes.rfind('\n', kMaxSettingsBytes - 1) + 1) : bytes;
    const SettingsContent expected = ParseSettings(within);
    CheckLimits(expected);

    Require(RestoreSettings(path.c_str()) == 0);
    Require(presets.last == expected.count - 1 && presets.current == 0);
    ShowPresetList();
    const std::vector<std::string> labels = Labels();
    Require(labels == StoredNames());
    Require(static_cast<int>(labels.size()) == expected.count);
    for (int k = 0; k < expected.count; ++k) {
        Require(labels[static_cast<std::size_t>(k)] == expected.records[k].name.data());
        for (int column = 0; column < kPresetColumns; ++column)
            Require(presets.values[column][k] == expected.records[k].values[column]);
    }
    const bool damaged = expected.problems != 0 || oversized;
    Require(SettingsRestoreReport().empty() == !damaged);
    Require(damaged ? ReadAll(backup) == bytes : !Exists(backup));

    // The save writes a sound file of the same list; a second trip changes
    // nothing, and the .bak stays the damaged original.
    Require(SaveSettings(path.c_str()) == 1);
    const std::string written = ReadAll(path);
    const SettingsContent reread = ParseSettings(written);
    CheckLimits(reread);
    // Sound, but for names that read as a value line the program writes
    // ("D1 0.500000"): such a name is always told as a guess.
    Require((reread.problems & ~unsigned{SETTINGS_GUESSED}) == 0 && reread.count == expected.count);
    for (int i = 0; i < std::min(reread.damageCount, kSettingsDamageListed); ++i)
        Require(reread.damage[i].problem == SETTINGS_GUESSED && reread.damage[i].nameKey >= 0 &&
                reread.damage[i].guessedLines == 0);
    const bool namesTold = reread.problems != 0;
    for (int k = 0; k < reread.count; ++k)
        Require(std::strcmp(reread.records[k].name.data(), expected.records[k].name.data()) == 0);
    Require(FormatSettings(reread) == written);

    Require(RestoreSettings(path.c_str()) == 0 && SettingsRestoreReport().empty() == !namesTold);
    Require(StoredNames() == labels);
    ShowPresetList();
    Require(Labels() == labels);
    Require(SaveSettings(path.c_str()) == 1 && ReadAll(path) == written);
    // A file told again is kept again (the original moved along to .bak.1).
    if (namesTold)
        Require(ReadAll(backup) == written);
    else
        Require(damaged ? ReadAll(backup) == bytes : !Exists(backup));

    bool plainNames = true;
    for (int k = 0; k < reread.count; ++k)
        plainNames = plainNames && !NamedLikeAValueLine(reread.records[k].name.data());
    if (reread.count > 0 && plainNames && !namesTold) {
        const int lost = static_cast<int>(hash % static_cast<std::uint32_t>(reread.count));
        const int gone = lost * 14 + static_cast<int>((hash >> 8) % 14);
        const SettingsContent cut = ParseSettings(WithoutLine(written, gone));
        CheckLimits(cut);
        Require(cut.count == reread.count - 1 && cut.damageCount == 1 &&
                cut.damage[0].record == lost + 1);
        for (int k = 0; k < cut.count; ++k) {
            const SettingsRecord &a = cut.records[k];
            const SettingsRecord &b = reread.records[k < lost ? k : k + 1];
            Require(std::strcmp(a.name.data(), b.name.data()) == 0 && a.values == b.values &&
                    a.switches == b.switches);
        }
    }
    return 0;
}
