#include "simapp/bus_log.h"

#include <cstdio>

namespace sim {

namespace {

void appendByte(std::string &text, std::uint8_t byte, bool ack) {
    char cell[8];
    std::snprintf(cell, sizeof cell, " %02X%c", byte, ack ? '+' : '-');
    text += cell;
}

} // namespace

void BusLog::finish() {
    if (pending_.empty()) return;
    done_.push_back({pendingT_, std::move(pending_)});
    pending_.clear();
    ++total_;
    while (done_.size() > kCapacity)
        done_.pop_front();
}

bool BusLog::update(const std::vector<BusEvent> &events) {
    if (events.size() < read_ || (read_ > 0 && events.front().t != firstT_)) {
        // Cleared under us: what was half read belongs to a trace that is gone.
        read_ = 0;
        pending_.clear();
    }
    if (events.size() == read_) return false;
    if (read_ == 0) firstT_ = events.front().t;
    for (; read_ < events.size(); ++read_) {
        const BusEvent &e = events[read_];
        switch (e.kind) {
        case BusEvent::Start:
            finish(); // a start without the stop before it still ends that transaction
            pending_ = "S";
            pendingT_ = e.t;
            break;
        case BusEvent::RepeatedStart:
            if (pending_.empty()) pendingT_ = e.t;
            pending_ += pending_.empty() ? "Sr" : " Sr";
            break;
        case BusEvent::Byte:
            if (pending_.empty()) {
                pending_ = "?"; // bytes with no start seen (the trace began mid-transaction)
                pendingT_ = e.t;
            }
            appendByte(pending_, e.byte, e.ack);
            break;
        case BusEvent::Stop:
            if (pending_.empty()) break; // a lone stop: the bus was idle already
            pending_ += " P";
            finish();
            break;
        }
    }
    return true;
}

std::string BusLog::render() const {
    std::string out;
    out.reserve((done_.size() + 1) * 48);
    char stamp[32];
    const auto line = [&](std::uint64_t t, const std::string &text) {
        std::snprintf(stamp, sizeof stamp, "%12.6f  ", static_cast<double>(t) / 1e9);
        out += stamp;
        out += text;
        out += '\n';
    };
    for (const Transaction &tr : done_)
        line(tr.t, tr.text);
    if (!pending_.empty()) line(pendingT_, pending_ + " ...");
    if (!out.empty()) out.pop_back();
    return out;
}

} // namespace sim
