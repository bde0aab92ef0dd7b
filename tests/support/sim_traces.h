// The simulated world's call log as tests read it.
#pragma once

#include "sim/sim.h"

#include <string>
#include <string_view>
#include <vector>

// Empties the call log and the decoded bus events.
inline void clearTraces() {
    sim::world().clearCalls();
    sim::world().clearBusEvents();
}

// The driver calls (and pauses) made since the log was last cleared, as texts.
inline std::vector<std::string> callTexts() {
    std::vector<std::string> out;
    for (const sim::Call &c : sim::world().calls())
        out.push_back(c.text);
    return out;
}

// How many calls read exactly text.
inline int countCalls(std::string_view text) {
    int n = 0;
    for (const sim::Call &c : sim::world().calls())
        n += c.text == text;
    return n;
}

// How many calls begin with prefix ("Write", "Delay 0.02").
inline int countCallsStartingWith(std::string_view prefix) {
    int n = 0;
    for (const sim::Call &c : sim::world().calls())
        n += std::string_view(c.text).starts_with(prefix);
    return n;
}
