/*
 * Binds every callback name main.uir uses to one recorder, which appends the panel, control, event
 * and first data value of each call to the shared recorded list. SetUp installs that table before
 * LoadPanel, which binds names as it loads, and empties the list once the panel is shown. TearDown
 * discards the panel, resumes timer callbacks and empties the list again.
 */
#include "ui_fixture.h"

#include <array>

std::vector<RecordedEvent> recorded;

namespace {
// Returns 0 for every event; the callback data pointer and second data value are dropped.
int Record(int panel, int control, int event, void *, int data1, int) {
    recorded.push_back({panel, control, event, data1});
    return 0;
}

constexpr std::array kRecording{
    CallbackBinding{"QuitAll", Record},    CallbackBinding{"CB_Debug", Record},
    CallbackBinding{"prbs_reset", Record}, CallbackBinding{"CB_DAC", Record},
    CallbackBinding{"CB_POT", Record},     CallbackBinding{"program_frequency", Record},
    CallbackBinding{"edit_freq", Record},  CallbackBinding{"set_clock", Record},
    CallbackBinding{"divider", Record},    CallbackBinding{"CBTimer", Record},
    CallbackBinding{"CB_IO", Record},      CallbackBinding{"prbs_sel", Record},
};
} // namespace

std::span<const CallbackBinding> RecordingCallbacks() {
    return kRecording;
}

std::vector<std::pair<int, int>> RecordedPairs() {
    std::vector<std::pair<int, int>> pairs;
    for (const RecordedEvent &e : recorded)
        pairs.emplace_back(e.control, e.event);
    return pairs;
}

void MainPanelTest::SetUp() {
    SetCallbackTable(RecordingCallbacks());
    panel = LoadPanel(0, "main.uir", PANELMAIN);
    ASSERT_GE(panel, 0);
    DisplayPanel(panel);
    recorded.clear();
}

void MainPanelTest::TearDown() {
    if (panel >= 0) DiscardPanel(panel);
    ResumeTimerCallbacks();
    recorded.clear();
}
