// The command port's announcement over mDNS (DNS-SD), so that VISA resource
// finders and LXI discovery tools find the instrument without its address
// being typed in: service type _scpi-raw._tcp, named "ORVA ZTX880Q <serial>",
// with the TXT records LXI asks for (Manufacturer, Model, SerialNumber,
// FirmwareVersion, taken from the *IDN? answer).
//
// The announcement goes through the machine's Avahi daemon (libavahi-client).
// Without a daemon the program says so once on stderr and runs on. It is made
// only for a port bound to an address other hosts can reach: a loopback port
// is announced to nobody.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Whether a port bound to address is announced at all (not a loopback address).
bool AnnouncesAddress(const std::string &address);

// One service of the announcement: its DNS-SD type ("_scpi-raw._tcp"), the
// port it is on, and TXT records of its own besides the instrument's.
struct AnnouncedService {
    std::string type;
    int port = 0;
    std::vector<std::string> extraTxt;
};

// Starts announcing the services open on address (the command port first,
// then the others of the instrument: VXI-11 ...), all under the one name and
// the instrument's TXT records. serial is the instrument's
// serial number when the process is for one (--serial); without it the
// announcement is made once an instrument is connected, under its number, and
// follows the instrument connected. Messages (announced, no daemon, a name
// taken) go to log, each at most once. Needs the user-interface run time.
void StartAnnouncing(const std::string &address, const std::vector<AnnouncedService> &services,
                     const std::string &serial, std::ostream &log);
// Withdraws the announcement (goodbye packets) and lets the daemon go.
void StopAnnouncing();
