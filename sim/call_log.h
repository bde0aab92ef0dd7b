// The D2XX call log kept compactly: a driver call is noted as a small record
// (its function, numbers and status; the bytes of a write in one shared pool)
// and becomes text only when someone reads the log. A simulator session makes
// a few hundred calls per DAC write and almost never reads them, so formatting
// each call as it happens would cost more than simulating it.
#pragma once

#include "sim/sim.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// The driver calls the log knows. The order is the one of kFunctionNames.
enum class Function : std::uint8_t {
    CreateDeviceInfoList,
    GetDeviceInfoList,
    Open,
    SetBaudRate,
    SetBitMode,
    GetBitMode,
    Write,
    CyclePort,
    Close,
};

// The name a failure is injected under (World::failNext), and the call's text
// when it takes no arguments.
const char *functionName(Function f);

// One finished driver call as the D2XX functions report it. number is what the
// call's text shows after the name: Open's device number, the baud rate, or
// SetBitMode's mask << 8 | mode; bytes are the bytes of a Write.
struct CallRecord {
    Function function;
    FT_STATUS status = FT_OK;
    std::uint64_t start = 0;
    std::int64_t number = 0;
    std::span<const std::uint8_t> bytes = {};
    std::uint8_t value = 0; // the byte GetBitMode read
};

class CallLog {
  public:
    void add(const CallRecord &call);
    void addDelay(double seconds, std::uint64_t t);
    void addNote(std::string text, std::uint64_t t);

    // The log as text (see Call in sim.h); the entries added since the last
    // read are formatted now.
    const std::vector<Call> &read();
    void clear();

  private:
    enum class Kind : std::uint8_t { Driver, Delay, Note };
    struct Entry {
        std::uint64_t t;
        // Driver: CallRecord::number, or for a Write the offset of its bytes in
        // bytes_; Delay: the seconds' bit pattern; Note: the index in notes_.
        std::uint64_t arg;
        std::uint32_t size; // Write: the number of bytes
        FT_STATUS status;
        std::uint8_t value;
        Kind kind;
        Function function;
    };
    std::string format(const Entry &e) const;

    std::vector<Entry> entries_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::string> notes_;
    std::vector<Call> text_; // entries_[0 .. text_.size()) as read so far
};

} // namespace sim
