// The program's callbacks by the names main.uir uses. A control whose name is
// missing here loads without a callback (LoadPanel says which on stderr).
#include "app/callbacks.h"

#include "app/shell.h"
#include "control/analog.h"
#include "control/clock.h"
#include "control/datarate.h"
#include "control/divider.h"
#include "control/prbs.h"
#include "session/monitor.h"

#include <array>

namespace {
constexpr std::array kProgramCallbacks{
    CallbackBinding{"QuitAll", QuitAll},
    CallbackBinding{"CBTimer", CBTimer},
    CallbackBinding{"CB_Debug", CB_Debug},
    CallbackBinding{"prbs_reset", prbs_reset},
    CallbackBinding{"prbs_sel", prbs_sel},
    CallbackBinding{"CB_DAC", CB_DAC},
    CallbackBinding{"CB_POT", CB_POT},
    CallbackBinding{"CB_IO", CB_IO},
    CallbackBinding{"set_clock", set_clock},
    CallbackBinding{"divider", divider},
    CallbackBinding{"edit_freq", edit_freq},
    CallbackBinding{"program_frequency", program_frequency},
};
} // namespace

std::span<const CallbackBinding> ProgramCallbacks() {
    return kProgramCallbacks;
}
