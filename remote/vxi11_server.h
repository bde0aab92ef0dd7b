// The VXI-11 server: the instrument as VISA libraries, PyVISA's
// TCPIP::host::INSTR and `lxi discover` find and open it, over ONC RPC (the
// core channel; the abort channel ends a call that waits). It runs the command
// port's commands, with the command port's status model and errors: each link
// is a client of its own, with its own error queue and status byte.
//
// It lives on the user-interface thread and is served by its event loop, as
// the raw command port is: each call is read whole, then served; a message's
// commands run one per turn between the panel's own events; a call that has to
// wait (for the lock) waits without holding the loop. What a client can cost
// is bounded as on the raw port: at most kMaxClients connections (a newcomer
// beyond them is closed cleanly, the refusals told once a second at most; a
// client that has left is never counted) and as many links, a call of at most kVxi11MaxCallBytes, a program message line of at
// most kMaxLineBytes, one call at a time per connection (the next is read only
// once the answer is taken), and answers nobody reads are dropped by the rules
// of IEEE 488.2 (a new message drops the unread answers: -410).
//
// The port is chosen by the system and registered with the machine's port
// mapper (rpcbind), where clients look it up. Without a port mapper the
// program says so in one line and serves on: a client that knows the port
// still reaches it.
#pragma once

#include <ostream>
#include <string>

// The most data one device_write takes (the client splits longer messages).
inline constexpr int kVxi11MaxRecvSize = 16 * 1024;
// The most bytes of one call (its record), headers and all.
inline constexpr int kVxi11MaxCallBytes = kVxi11MaxRecvSize + 4096;

// Starts listening on address, on a port the system chooses, not yet taking
// clients, and registers with the port mapper. False, and the reason in *why,
// when no port can be opened. Needs the user-interface run time. Says on log
// where it listens; log also gets a line for each client that comes or goes,
// and the one line saying that no port mapper took the registration.
bool OpenVxi11Server(const std::string &address, std::ostream &log, std::string *why);
// Takes clients from now on.
void AcceptVxi11Clients();
// Drops every client, withdraws the registration and stops listening.
void CloseVxi11Server();

// The port listened on, -1 while closed.
int Vxi11PortNumber();
// Connections open, and links among them.
int Vxi11Connections();
int Vxi11Links();
// Newcomers refused since the server opened, because kMaxClients were connected.
int Vxi11Refusals();
// Calls that wait for another link's lock.
int Vxi11CallsWaitingForLock();
