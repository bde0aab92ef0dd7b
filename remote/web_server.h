// The web server beside the command port: the welcome page at / (identity, the
// resource strings to paste into a script, the connection status, every
// setting, live), its data and changes under /api/, and the LXI identification
// document at /lxi/identification. Qt's HTTP server, on the user-interface
// thread's event loop like the port: a change the page makes runs as a command
// between the panel's events.
//
// It listens on the command port's address, so a page that changes the
// instrument is exactly as open as the port. A change comes only by POST, as
// JSON, from a page of this server (Origin and Host checked: a page of another
// site, or one reached under another site's name, cannot make the browser
// change the instrument), and the page builds itself with text nodes only, so
// a data-rate name is shown as text, never read as markup.
#pragma once

#include "session/options.h"

#include <ostream>
#include <string>

// At most this many browser connections at once (a browser keeps up to six
// to one server); more are closed at once.
inline constexpr int kMaxWebConnections = 16;
// A connection that has sent nothing for this long is closed (the page asks
// every second; a browser opens a new connection when it needs one), so that
// idle connections cannot keep the places taken.
inline constexpr int kWebIdleSeconds = 30;
// The longest request body taken (a change is a few dozen bytes).
inline constexpr int kMaxWebRequestBytes = 4096;

// Starts listening on address:port (port 0: any free port), not yet answering
// until AcceptWebRequests. commandPort is what the resource strings name.
// False, and the reason in *why, when it cannot listen. Says on log where it
// listens.
bool OpenWebServer(const std::string &address, int port, int commandPort, std::ostream &log,
                   std::string *why);
// For a program's main, after the command port has opened: serves the page
// when the options ask for it. A web port that cannot be opened is said in one
// line on err, and the program runs on without the page. True when it serves.
bool OpenWebServerIfAsked(const ProgramOptions &options, std::ostream &err);
// Answers from now on (start-up is done).
void AcceptWebRequests();
void CloseWebServer();
// The port listened on, -1 while closed.
int WebServerPort();
// Browser connections open now.
int WebServerConnections();
// Whether the resource strings name the VXI-11 channel (TCPIP::host::INSTR).
void SetWebShowsVxi11(bool shown);
