/*
 * Keeps driver calls, delays and notes as small entries and turns them into text only when the log
 * is read. A Write's bytes go into one shared pool, and its entry keeps their offset and count. A
 * delay keeps its seconds as a bit pattern, and a note keeps an index into its own list. The text
 * formatted so far always covers the first entries in order.
 */
#include "sim/call_log.h"

#include <array>
#include <bit>
#include <cstdio>

namespace sim {

namespace {

// Indexed by the enum's value, so this order must follow Function's.
constexpr std::array<const char *, 9> kFunctionNames = {
    "CreateDeviceInfoList",
    "GetDeviceInfoList",
    "Open",
    "SetBaudRate",
    "SetBitMode",
    "GetBitMode",
    "Write",
    "CyclePort",
    "Close",
};

} // namespace

const char *functionName(Function f) {
    return kFunctionNames[static_cast<std::size_t>(f)];
}

void CallLog::add(const CallRecord &call) {
    Entry e{call.start,
            static_cast<std::uint64_t>(call.number),
            0,
            call.status,
            call.value,
            Kind::Driver,
            call.function};
    // The offset is taken before the insert. With 10 bytes already pooled and 3 written, arg is
    // 10, size is 3, and format reads bytes 10 to 12.
    if (call.function == Function::Write) {
        e.arg = bytes_.size();
        e.size = static_cast<std::uint32_t>(call.bytes.size());
        bytes_.insert(bytes_.end(), call.bytes.begin(), call.bytes.end());
    }
    entries_.push_back(e);
}

void CallLog::addDelay(double seconds, std::uint64_t t) {
    // bit_cast keeps the double exactly in the 64-bit arg, and format casts it back.
    entries_.push_back(
        {t, std::bit_cast<std::uint64_t>(seconds), 0, FT_OK, 0, Kind::Delay, Function{}});
}

void CallLog::addNote(std::string text, std::uint64_t t) {
    // The index is taken before the push, so it is the new note's position.
    entries_.push_back({t, notes_.size(), 0, FT_OK, 0, Kind::Note, Function{}});
    notes_.push_back(std::move(text));
}

std::string CallLog::format(const Entry &e) const {
    switch (e.kind) {
    case Kind::Delay: {
        char text[40];
        std::snprintf(text, sizeof text, "Delay %g", std::bit_cast<double>(e.arg));
        return text;
    }
    case Kind::Note:
        return notes_[e.arg];
    case Kind::Driver:
        break;
    }
    std::string text = functionName(e.function);
    switch (e.function) {
    case Function::Open:
        text += ' ';
        // Cast back to signed so that a device number of -1 prints as -1.
        text += std::to_string(static_cast<std::int64_t>(e.arg));
        break;
    case Function::SetBaudRate:
        text += ' ';
        text += std::to_string(e.arg);
        break;
    case Function::SetBitMode: {
        char args[16];
        // The number is mask << 8 | mode, so 0x0304 prints as " 03 4".
        std::snprintf(args, sizeof args, " %02X %u", static_cast<unsigned>((e.arg >> 8) & 0xFF),
                      static_cast<unsigned>(e.arg & 0xFF));
        text += args;
        break;
    }
    case Function::Write: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text.reserve(text.size() + e.size * 3);
        for (std::uint32_t i = 0; i < e.size; ++i) {
            const std::uint8_t b = bytes_[e.arg + i];
            text += ' ';
            text += kHex[b >> 4];
            text += kHex[b & 0xF];
        }
        break;
    }
    default:
        break;
    }
    return text;
}

const std::vector<Call> &CallLog::read() {
    text_.reserve(entries_.size());
    // Starts after the entries already formatted, so each entry is formatted once.
    for (std::size_t i = text_.size(); i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        text_.push_back({format(e), e.status, e.value, e.t});
    }
    return text_;
}

// All four are cleared together so that the offsets, indexes and the formatted prefix stay in
// step.
void CallLog::clear() {
    entries_.clear();
    bytes_.clear();
    notes_.clear();
    text_.clear();
}

} // namespace sim
