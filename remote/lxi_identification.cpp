// The LXI identification document and the resource strings; see
// lxi_identification.h.
#include "remote/lxi_identification.h"

#include <QString>
#include <QXmlStreamWriter>

namespace {

// Both the default namespace and the namespace of each element written below, so that the elements
// come out unprefixed while xsi:type on Interface carries the xsi prefix.
constexpr const char *kNamespace = "http://www.lxistandard.org/InstrumentIdentification/1.0";
constexpr const char *kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

// Converts by explicit length, so the view need not end in a null byte, and takes its bytes as
// UTF-8.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// http://host[:port], the port left out when it is the one a browser assumes.
std::string WebRoot(const NetworkPlace &place) {
    std::string root = "http://" + VisaHost(place.host);
    if (place.webPort != 80) root += ":" + std::to_string(place.webPort);
    return root;
}

} // namespace

// Each comma starts a new field: "A,B" yields two, and resize(4) pads serial and firmware with
// empty strings; "A,B,C,D,E" loses "E" to the resize; an empty answer yields four empty fields.
InstrumentFields SplitIdentity(std::string_view idn) {
    std::vector<std::string> field;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = idn.find(',', from);
        // With no comma left, npos as the count takes the rest of the view.
        field.emplace_back(idn.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    field.resize(4);
    return {field[0], field[1], field[2], field[3]};
}

std::string VisaHost(std::string_view host) {
    std::string h(host);
    // A name, an IPv4 address or an already bracketed address has no unbracketed colon to hide and
    // passes unchanged; "::1" becomes "[::1]".
    if (h.find(':') != std::string::npos && !h.starts_with('[')) return "[" + h + "]";
    return h;
}

std::vector<std::string> InstrumentAddresses(std::string_view host, int commandPort, bool vxi11) {
    const std::string h = VisaHost(host);
    std::vector<std::string> addresses;
    // The VXI-11 string comes first when offered, and the document lists the strings in this
    // order.
    if (vxi11) addresses.push_back("TCPIP::" + h + "::INSTR");
    addresses.push_back("TCPIP::" + h + "::" + std::to_string(commandPort) + "::SOCKET");
    return addresses;
}

std::string LxiIdentificationXml(const InstrumentFields &id, const NetworkPlace &place,
                                 const std::vector<std::string> &addresses) {
    QByteArray text; // written as UTF-8, and declared so
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(kNamespace);
    xml.writeNamespace(kSchemaInstance, "xsi");
    xml.writeStartElement(kNamespace, "LXIDevice");
    // Each value goes through Q into writeTextElement, which escapes the characters XML reserves.
    const auto element = [&](const char *name, std::string_view value) {
        xml.writeTextElement(kNamespace, name, Q(value));
    };
    const std::string root = WebRoot(place);
    element("Manufacturer", id.manufacturer);
    element("Model", id.model);
    element("SerialNumber", id.serial);
    element("FirmwareRevision", id.firmware);
    element("ManufacturerDescription", id.model + " " + std::string(kProductDescription));
    // No web site of the maker to point to: the instrument's own page, which
    // names the PyMeasure driver and the command reference.
    element("HomepageURL", root + "/");
    element("DriverURL", root + "/");
    element("UserDescription",
            id.manufacturer + " " + id.model + " " + std::string(kProductDescription) + ", " +
                (id.serial.empty() || id.serial == "0" ? std::string("no instrument connected")
                                                      : "serial number " + id.serial));
    element("IdentificationURL", root + "/lxi/identification");
    xml.writeStartElement(kNamespace, "Interface");
    xml.writeAttribute(kSchemaInstance, "type", "NetworkInformation");
    xml.writeAttribute("InterfaceType", "LXI");
    // Any colon in the numeric address marks it as IPv6.
    xml.writeAttribute("IPType", place.address.find(':') != std::string::npos ? "IPv6" : "IPv4");
    // The attribute is left out rather than written empty when the interface is not known.
    if (!place.interfaceName.empty()) xml.writeAttribute("InterfaceName", Q(place.interfaceName));
    for (const std::string &a : addresses)
        element("InstrumentAddressString", a);
    element("Hostname", place.hostname);
    element("IPAddress", place.address);
    element("SubnetMask", place.mask);
    element("MACAddress", place.mac);
    element("Gateway", place.gateway);
    // The program does not configure the machine's network, so it claims neither.
    element("DHCPEnabled", "false");
    element("AutoIPEnabled", "false");
    // Closes Interface, then LXIDevice.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return text.toStdString();
}
