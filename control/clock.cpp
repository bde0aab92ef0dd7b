// The clock source: the external clock, or the internal VCO in one of ten bands,
// switched through the clock-path pins of expanders 0 and 3.
#include "control/clock.h"

#include "chips/ds4520.h"
#include "control/connection.h"
#include "control/focus.h"
#include "control/panel_view.h"
#include "control/prbs.h"
#include "control/settings_model.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <array>
#include <string_view>

namespace {

struct ClockPinWrite {
    unsigned device;
    unsigned pin;
    int action;
    // Bands that drive device 0 pin 0 low must first free it from being the
    // pinned pin, or the driver would keep it released.
    bool unpinFirst = false;
};

struct ClockPath {
    std::string_view referenceText; // empty for the external clock
    int writeCount;
    std::array<ClockPinWrite, 8> writes;
};

constexpr int L = DS4520_LOW;
constexpr int H = DS4520_HIGH;
constexpr int P = DS4520_RELEASE_AND_PIN;

// Entry 0 is the external clock; entries 1 to 10 are the VCO bands as the
// ring numbers them. Every run writes expander 3 pins 0-3, then expander 0
// pins 6 and 5; a band adds two more expander 0 writes.
// clang-format off
constexpr std::array<ClockPath, 11> kClockPaths{{
    {"",                  6, {{{3, 0, L}, {3, 1, L}, {3, 2, L}, {3, 3, L}, {0, 6, H}, {0, 5, H}}}},
    {"618MHz - 756MHz",   8, {{{3, 0, H}, {3, 1, H}, {3, 2, L}, {3, 3, L}, {0, 6, L}, {0, 5, L},
                               {0, 2, H}, {0, 0, P}}}},
    {"687MHz - 806MHz",   8, {{{3, 0, H}, {3, 1, H}, {3, 2, L}, {3, 3, L}, {0, 6, L}, {0, 5, L},
                               {0, 2, L}, {0, 0, P}}}},
    {"1512MHz - 1718MHz", 8, {{{3, 0, H}, {3, 1, L}, {3, 2, H}, {3, 3, H}, {0, 6, H}, {0, 5, L},
                               {0, 3, L}, {0, 4, L}}}},
    {"1581MHz - 1731MHz", 8, {{{3, 0, H}, {3, 1, L}, {3, 2, H}, {3, 3, H}, {0, 6, H}, {0, 5, L},
                               {0, 3, L}, {0, 4, H}}}},
    {"1718MHz - 2006MHz", 8, {{{3, 0, H}, {3, 1, L}, {3, 2, H}, {3, 3, H}, {0, 6, H}, {0, 5, L},
                               {0, 3, H}, {0, 4, L}}}},
    {"618MHz - 756MHz",   8, {{{3, 0, H}, {3, 1, H}, {3, 2, L}, {3, 3, L}, {0, 6, L}, {0, 5, L},
                               {0, 2, H}, {0, 0, L, true}}}},
    {"687MHz - 806MHz",   8, {{{3, 0, H}, {3, 1, H}, {3, 2, L}, {3, 3, L}, {0, 6, L}, {0, 5, L},
                               {0, 2, L}, {0, 0, L, true}}}},
    {"1512MHz - 1718MHz", 8, {{{3, 0, H}, {3, 1, L}, {3, 2, H}, {3, 3, H}, {0, 6, L}, {0, 5, H},
                               {0, 3, L}, {0, 4, L}}}},
    {"1612MHz - 1731MHz", 8, {{{3, 0, H}, {3, 1, L}, {3, 2, H}, {3, 3, H}, {0, 6, L}, {0, 5, H},
                               {0, 3, L}, {0, 4, H}}}},
    {"1718MHz - 2006MHz", 8, {{{3, 0, H}, {3, 1, L}, {3, 2, H}, {3, 3, H}, {0, 6, L}, {0, 5, H},
                               {0, 3, H}, {0, 4, L}}}},
}};
// clang-format on

constexpr int kExternalClock = 0;

constexpr std::array<int, 4> kVcoGroup{PANELMAIN_VCO_SEL, PANELMAIN_REF_CLK_NOTIF, PANELMAIN_VCO,
                                       PANELMAIN_DECORATION_4};

// The whole run changes only the expanders' volatile registers, and its fast
// writes carry no pauses: a band change is one uninterrupted burst.
// Every write of the run is checked; the run goes on after a refusal, as the
// sequence is fixed, and the re-apply sends it whole once the chips answer.
void writeClockPath(const ClockPath &path) {
    constexpr auto E = ChipKind::Expander;
    Landed(DS4520_IO_ee_wr_off(0), E, 0);
    Landed(DS4520_IO_ee_wr_off(3), E, 3);
    for (int i = 0; i < path.writeCount; ++i) {
        const ClockPinWrite &w = path.writes[i];
        if (w.unpinFirst) ds4520PinnedPin = DS4520_NO_PINNED_PIN;
        Landed(DS4520_IO_write_fast(w.device, w.pin, w.action), E, w.device);
    }
    Landed(DS4520_IO_ee_wr_on(0), E, 0);
    Landed(DS4520_IO_ee_wr_on(3), E, 3);
}

void showVcoGroup(int visible) {
    for (int control : kVcoGroup)
        SetCtrlAttribute(panelHandle, control, ATTR_VISIBLE, visible);
}

void resetGenerator() {
    prbs_reset(panelHandle, PANELMAIN_PRBS_RESET_2, EVENT_COMMIT, nullptr, 0, 0);
}

void showSource(bool vco) {
    SetShown(PANELMAIN_INT_VCO, vco ? 1 : 0);
    SetShown(PANELMAIN_EXT_CLK, vco ? 0 : 1);
    showVcoGroup(vco ? 1 : 0);
}

int shownBand() {
    return shown.band;
}

} // namespace

void ApplyShownClock() {
    if (shown.source != ClockSource::Vco) {
        showSource(false);
        if (connected == 1) writeClockPath(kClockPaths[kExternalClock]);
        return;
    }
    const int band = shownBand();
    if (band < kFirstBand || band > kLastBand) return;
    if (connected == 1) writeClockPath(kClockPaths[band]);
}

int set_clock(int, int control, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    TakeFromPanel(control);

    switch (control) {
    case PANELMAIN_VCO_SEL: {
        const int band = shownBand();
        if (band < kFirstBand || band > kLastBand) break;
        const ClockPath &path = kClockPaths[band];
        // The text is fixed-size static data and always ends in a terminator.
        SetShown(PANELMAIN_REF_CLK_NOTIF, path.referenceText.data());
        if (connected == 1) writeClockPath(path);
        break;
    }
    case PANELMAIN_EXT_CLK:
        showSource(false);
        if (connected == 1) {
            writeClockPath(kClockPaths[kExternalClock]);
            resetGenerator();
        }
        break;
    case PANELMAIN_INT_VCO:
        showSource(true);
        set_clock(panelHandle, PANELMAIN_VCO_SEL, EVENT_COMMIT, nullptr, 0, 0);
        // Unlike a change on the ring alone, a new source restarts the generator.
        resetGenerator();
        break;
    default:
        break;
    }

    SetActiveCtrl(panelHandle, kFocusAfterCommit);
    return 0;
}
