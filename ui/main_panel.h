// The main panel: its constants, its handle, and the check that the loaded
// resource is the panel the program expects. The constants (PANELMAIN, and
// PANELMAIN_<control> for every control) are written from main.uir at build
// time, so the resource is their one source (ui/CMakeLists.txt).
#pragma once

#include "ui/main_panel_ids.h"

#include <string>

// The panel handle of PANELMAIN, set by main once LoadPanel has returned it;
// -1 until then. Callbacks and the settings file use it, not their argument.
extern int panelHandle;

// Why the panel loaded from main.uir cannot be the program's: the file found at
// run time is not the one the program was built from, and a control of the
// program's is missing from it or of another kind (the first such, in words).
// Empty when every control the program uses is there as it expects.
std::string MainPanelProblem(int panel);
