// The program's callbacks by the names main.uir uses.
#pragma once

#include "ui/userint.h"

#include <span>

std::span<const CallbackBinding> ProgramCallbacks();
