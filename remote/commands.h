// The command port's commands, acting on the panel as the user's hand does:
// each set command puts the value into its control and runs the control's own
// callback as a commit, so the panel shows it, the current preset follows and
// the instrument gets the bytes a click would send; a query answers from the
// panel. Runs on the user-interface thread, between events.
#pragma once

#include "remote/scpi.h"

#include <optional>
#include <string>
#include <string_view>

// *IDN?'s answer: maker, model, serial number (0 while no instrument is
// connected), program version. Built here only, so that whatever else names
// the instrument to the network says the same.
std::string InstrumentIdentity();

// The QUEStionable condition now: scpi::kNotConnectedBit while no instrument is
// open, scpi::kNoResponseBit while it is open but its chips do not answer.
unsigned QuestionableCondition();

// Runs one command of a parsed line, its errors into the client's status.
// messageAvailable: answers of the line wait before this command's (*STB?
// reports them). Returns the command's answer, nullopt for none.
std::optional<std::string> RunCommand(const scpi::Command &command, scpi::Status &status,
                                      bool messageAvailable);

// Runs one line (without its line end) at once: its commands in order. Returns
// the answers of its queries, joined by ';', or nullopt when none answered.
std::optional<std::string> RunCommandLine(std::string_view line, scpi::Status &status);
