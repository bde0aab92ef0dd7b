// What a run of the program is asked for: the options its command line gives to
// the session and the command port (app/command_line.h reads them), and the
// program's version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr int kDefaultCommandPort = 5025; // the usual port of SCPI over TCP
inline constexpr const char *kDefaultCommandAddress = "127.0.0.1";
inline constexpr int kDefaultWebPort = 80; // where a browser looks without a port typed

struct ProgramOptions {
    bool probe = false;  // read the instrument's chips and exit (session/probe.h)
    bool remote = false; // open the command port
    int port = kDefaultCommandPort;
    std::string address = kDefaultCommandAddress;
    // No window and no display: Qt's offscreen platform, the command port open,
    // every message one line on stderr with its default answer.
    bool headless = false;
    bool list = false;    // print the attached instruments and exit
    std::string serial;   // the one instrument this process is for; empty: any
    std::string settings; // the settings file; empty: settings.cfg in the working folder
    bool announce = true; // announce the command port over mDNS when it can be found
    // The web page and the identification document, served whenever the
    // command port is open, on its address.
    bool web = true;
    int webPort = kDefaultWebPort;
    bool vxi11 = true;   // the VXI-11 server runs with the command port
    int instruments = 1; // the simulator: how many simulated instruments are attached
    // argv[0] and the arguments left for the toolkit (-platform offscreen ...).
    std::vector<std::string> toolkitArgs;
};

// "1.2.1"
std::string_view ProgramVersion();
