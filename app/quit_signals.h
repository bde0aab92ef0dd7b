// What asks the program to quit besides its own quit command: SIGTERM, SIGINT
// and SIGHUP, the desktop session ending, and the display going away. Left to
// their defaults, each ended the program without saving the session's presets.
#pragma once

// While an object of this class lives, each of those calls quit, on the
// user-interface thread:
// - a signal only writes a byte to a socket in its handler; the socket's
//   notifier calls quit from the event loop (a message box's loop too). Only
//   the first signal asks for the quit: another within 5 s of it is ignored
//   (said on stderr), so a double Ctrl-C cannot cut the save short; one that
//   comes later ends the program the default way, should the quit itself
//   hang. A signal ignored when the object is made (nohup) stays ignored.
// - the session manager's request to save before the session ends calls quit.
// - the display going away makes Qt call exit(): quit is called from the exit
//   handlers, with the event loop no longer running.
// On destruction the signals get back the handling they had.
// A reader that goes away (a log pipe restarting, a `| head -n1`) would end
// the program by SIGPIPE at its next line on stdout or stderr, without saving.
// Ignored, such a write fails (EPIPE) and is dropped; the program goes on and
// saves at quit as ever. Called first thing in main; children inherit it.
void IgnoreBrokenPipes();

class QuitRequests {
  public:
    using Quit = void (*)();
    explicit QuitRequests(Quit quit);
    ~QuitRequests();
    QuitRequests(const QuitRequests &) = delete;
    QuitRequests &operator=(const QuitRequests &) = delete;
};
