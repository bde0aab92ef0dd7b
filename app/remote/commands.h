// The command port's commands, acting on the panel as the user's hand does:
// each set command puts the value into its control and runs the control's own
// callback as a commit, so the panel shows it, the current preset follows and
// the instrument gets the bytes a click would send; a query answers from the
// panel. Runs on the user-interface thread, between events.
#pragma once

#include "app/remote/scpi.h"

#include <optional>
#include <string>
#include <string_view>

// Runs one line of a client (without its line end): its commands in order,
// errors into the client's queue. Returns the answers of its queries, joined by
// ';', or nullopt when no query of the line answered.
std::optional<std::string> RunCommandLine(std::string_view line, scpi::ErrorQueue &errors);
