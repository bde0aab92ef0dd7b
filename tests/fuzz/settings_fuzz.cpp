// Fuzz target for the settings-file loader: any bytes must parse without a
// fault, give a table within its limits, and what the writer makes of that
// table must read back to the very same file.
#include "settings/settings_format.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const SettingsContent content = ParseSettings(bytes);
    CheckLimits(content);

    // Writing rounds every value to six decimals once; after that, writing and
    // reading again must change nothing.
    const std::string written = FormatSettings(content);
    const SettingsContent reread = ParseSettings(written);
    CheckLimits(reread);
    Require(reread.count == content.count);
    Require(reread.problems == 0);
    Require(FormatSettings(reread) == written);
    return 0;
}
