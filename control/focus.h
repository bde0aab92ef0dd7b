// Where the keyboard focus goes when a callback of the instrument's controls has
// done its work.
#pragma once

#include "ui/main_panel.h"

// The selected data rate's display: read only, so no arrow key, Space or Enter
// there changes anything. The data-rate list would be the obvious place, but
// there the next Down key selects and applies the neighbouring preset and
// resets the generator, an instrument change the user never asked for. A user
// who clicks or tabs into the list selects with the arrow keys, and a choice
// made there keeps the focus in the list (edit_freq).
inline constexpr int kFocusAfterCommit = PANELMAIN_SELDRATE;
