// The instrument's bus as the simulator window lists it: whole transactions in
// the S/Sr/P notation, each byte followed by its acknowledge (+) or not (-),
// newest last. Only the last kCapacity transactions are kept, so a session of
// hours costs no more memory or drawing than one of seconds.
#pragma once

#include "sim/sim.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

class BusLog {
  public:
    static constexpr std::size_t kCapacity = 200;

    struct Transaction {
        std::uint64_t t;  // simulated time of its start, ns
        std::string text; // "S A0+ F8+ Sr A1+ 3C- P"
    };

    // Takes in the events recorded since the last call. A trace that is shorter
    // than what was already read, or begins with another event, has been cleared
    // by its owner: read it from the beginning again. Returns true when the
    // listing changed.
    bool update(const std::vector<BusEvent> &events);

    // The owner has just cleared a trace whose every event was read: go on from
    // its new beginning, keeping the transaction under way.
    void rebase() { read_ = 0; }

    const std::deque<Transaction> &transactions() const { return done_; }
    // The transaction under way (empty between a stop and the next start).
    const std::string &pending() const { return pending_; }
    // Complete transactions seen so far, the dropped ones included.
    std::uint64_t total() const { return total_; }

    // The listing as the window shows it: one line per transaction with its
    // time in seconds, the unfinished one last.
    std::string render() const;

  private:
    void finish();

    std::size_t read_ = 0;
    std::uint64_t firstT_ = 0; // time of the trace's first event, to notice a refill
    std::deque<Transaction> done_;
    std::string pending_;
    std::uint64_t pendingT_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace sim
