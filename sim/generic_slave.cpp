/*
 * Implements the test slave's hooks. Written bytes pile up in received(), reads pop the queued
 * bytes, and starts, stops and the master's answers to sent bytes are counted or logged for tests
 * to inspect.
 */
#include "sim/generic_slave.h"

namespace sim {

void GenericSlave::queueRead(std::vector<std::uint8_t> bytes) {
    toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
}

bool GenericSlave::acceptAddress(bool, std::uint64_t) {
    return !busy_;
}

bool GenericSlave::writeByte(std::uint8_t byte, std::uint64_t) {
    received_.push_back(byte);
    // Since the size is taken after the push, nackFrom(2) acknowledges bytes 0 and 1 (sizes 1 and
    // 2) and refuses byte 2 (size 3).
    return nackFrom_ < 0 || static_cast<int>(received_.size()) <= nackFrom_;
}

std::uint8_t GenericSlave::readByte(std::uint64_t) {
    if (toSend_.empty()) return 0xFF;
    const std::uint8_t b = toSend_.front();
    toSend_.pop_front();
    return b;
}

void GenericSlave::readAnswered(bool acknowledged, std::uint64_t) {
    answers_.push_back(acknowledged);
}

void GenericSlave::started(bool, std::uint64_t) {
    ++starts_;
}
void GenericSlave::stopped(std::uint64_t) {
    ++stops_;
}

} // namespace sim
