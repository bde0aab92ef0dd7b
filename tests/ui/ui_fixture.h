// A loaded main panel whose callbacks all record what they receive.
#pragma once

#include "tests/support/ui_access.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <gtest/gtest.h>

#include <vector>

struct RecordedEvent {
    int panel, control, event, data1;
    bool operator==(const RecordedEvent &) const = default;
};

// Every callback name of main.uir, each bound to the recorder.
std::span<const CallbackBinding> RecordingCallbacks();
extern std::vector<RecordedEvent> recorded;

// The (control, event) pairs recorded, for short comparisons.
std::vector<std::pair<int, int>> RecordedPairs();

class MainPanelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    int panel = -1;
};
