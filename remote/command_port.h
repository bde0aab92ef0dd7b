// The command port: SCPI over a raw TCP socket, for scripts on a test bench.
//
// It lives on the user-interface thread and is served by its event loop, one
// command at a time between the panel's own events and the other clients'
// commands: commands never race the user's hand or the connection monitor, and
// need no lock, and a long line holds nobody up for more than one command.
// What a client can cost is bounded: at most kMaxClients connected at once
// (when all are idle for over kIdleClientSeconds, the longest idle one makes
// room for a newcomer; a client that has left is never counted), a line of at
// most kMaxLineBytes (a longer one is -363 and is thrown away as it arrives,
// never held), input read only as fast as it is served, and no new line taken
// while the system has not taken the answers so far. A client that has not
// read for kDeafClientSeconds while more than kMaxUnreadAnswerBytes of its
// answers wait unread is dropped. A client that half-closes gets the answers
// to all it sent, then the close; one whose connection fails (a reset) is
// let go at once. Every connection has TCP keepalive on, so a peer that
// vanished is found out. Every close the port makes is an orderly one, after
// the answers given so far, except for a client dropped for not reading.
#pragma once

#include "session/options.h"

#include <ostream>
#include <string>

inline constexpr int kMaxClients = 8;
inline constexpr int kMaxLineBytes = 4096; // without the line end
inline constexpr int kMaxUnreadAnswerBytes = 64 * 1024;
inline constexpr int kIdleClientSeconds = 60;
inline constexpr int kDeafClientSeconds = 10;

// Starts listening on address:port (port 0: any free port), not yet taking
// clients. Needs the user-interface run time. False, and the reason in *why,
// when the port cannot be opened. Says on log where it listens; log also gets
// a line for each client that comes, goes, is refused or dropped.
bool OpenCommandPort(const std::string &address, int port, std::ostream &log, std::string *why);
// For a program's main, once the run time is up and before any window shows:
// opens the port when the options ask for it. False after saying why on err
// (the program then ends with kCommandLineError, no panel half started).
bool OpenCommandPortIfAsked(const ProgramOptions &options, const char *program, std::ostream &err);
// Takes clients from now on (start-up is done, the panel is ready). Until
// then a client's connection waits in the system's queue, its commands unread.
void AcceptCommands();
// Ends every client with an orderly close after the answers it has been given
// (commands not yet run are not run) and stops listening.
void CloseCommandPort();

// The port listened on, -1 while closed.
int CommandPortNumber();
// Clients connected or still being served.
int CommandPortClients();
// Newcomers refused since the port opened, because kMaxClients were connected.
int CommandPortRefusals();
