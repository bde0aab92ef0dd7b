// What the instrument says about itself to the network beyond the command
// port: the fields of its *IDN? answer, the VISA resource strings a script
// opens it by, and the LXI identification document (XML, served at
// /lxi/identification) that LXI discovery tools and VISA resource managers
// read. Pure text: nothing here touches the panel or the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The four fields of an *IDN? answer, as it gives them.
struct InstrumentFields {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string firmware;
};
// Splits an *IDN? answer at its commas; missing fields are empty.
InstrumentFields SplitIdentity(std::string_view idn);

// The host as a VISA resource string writes it: an IPv6 address in brackets.
std::string VisaHost(std::string_view host);
// The resource strings of the instrument on host: TCPIP::<host>::INSTR
// (VXI-11) when vxi11, then TCPIP::<host>::<port>::SOCKET (the command port).
std::vector<std::string> InstrumentAddresses(std::string_view host, int commandPort, bool vxi11);

// Where the document says the instrument is.
struct NetworkPlace {
    std::string host;      // as clients reach it: an address or a name
    std::string address;   // its numeric address
    std::string hostname;  // the machine's name
    std::string mask;      // subnet mask (IPv4) or prefix length (IPv6)
    std::string interfaceName; // of the interface holding the address ("eth0")
    std::string mac;           // of that interface
    std::string gateway;
    int webPort = 80;
};

// The LXI identification document (namespace
// http://www.lxistandard.org/InstrumentIdentification/1.0): the *IDN? fields,
// descriptions, and one LXI Interface whose InstrumentAddressStrings are
// addresses. Every text is escaped.
std::string LxiIdentificationXml(const InstrumentFields &id, const NetworkPlace &place,
                                 const std::vector<std::string> &addresses);

// The product's one-line description, in the document and on the page.
inline constexpr std::string_view kProductDescription = "PRBS generator";
