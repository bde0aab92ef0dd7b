// The web page's server in process: the LXI identification document, the
// page's JSON and the changes it makes, and the guards of the HTTP side, with
// real requests on the loopback and the panel and the simulated instrument
// behind them.
#include "remote_fixture.h"

#include "remote/lxi_identification.h"
#include "remote/remote_lock.h"
#include "remote/web_page.h"
#include "remote/web_server.h"
#include "sim/sim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamReader>

#include <cstdint>
#include <map>
#include <vector>

namespace {

// The namespace the identification document's root element must be in; the first test compares the
// root's namespace against it.
constexpr const char *kLxiNamespace = "http://www.lxistandard.org/InstrumentIdentification/1.0";

// The document read back: every element's text by name (repeated ones in
// order), and the namespace of the root.
struct ReadDocument {
    // root is the name of the first start element met, and rootNamespace is that element's
    // namespace URI.
    std::string root, rootNamespace;
    // A multimap, so repeated elements such as the two InstrumentAddressString entries are both
    // kept, in the order they appear in the document.
    std::multimap<std::string, std::string> text;
    // Keyed by qualified name, so a prefixed attribute keeps its prefix, as with "xsi:type". A
    // second Interface element would overwrite the same keys.
    std::map<std::string, std::string> interfaceAttributes;
    // Stays false unless the whole read finishes without a reader error.
    bool wellFormed = false;
};

// Interface is the only element whose text is not read. The reader therefore walks on into its
// children, such as IPAddress and SubnetMask, which land in text like any other element. Any other
// element that had child elements would make readElementText raise an error, because Qt's default
// is ErrorOnUnexpectedElement, and wellFormed would come out false.
ReadDocument Read(const std::string &xml) {
    ReadDocument d;
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    // Stops at the first parse error, when readNext gives Invalid, or once the reader reaches the
    // end of the data.
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (!reader.isStartElement()) continue;
        const std::string name = reader.name().toString().toStdString();
        // root is empty only until the first start element, so that element is taken as the root.
        if (d.root.empty()) {
            d.root = name;
            d.rootNamespace = reader.namespaceUri().toString().toStdString();
        } else if (name == "Interface") {
            for (const QXmlStreamAttribute &a : reader.attributes())
                d.interfaceAttributes[a.qualifiedName().toString().toStdString()] =
                    a.value().toString().toStdString();
        } else {
            // readElementText consumes the element up to its end tag, so the loop resumes after
            // it.
            d.text.emplace(name, reader.readElementText().toStdString());
        }
    }
    // hasError also covers data that ends before the root is closed.
    d.wellFormed = !reader.hasError();
    return d;
}

// Every value for the name, in document order; the vector is empty when the element is absent.
std::vector<std::string> All(const ReadDocument &d, const std::string &name) {
    std::vector<std::string> values;
    for (auto [i, end] = d.text.equal_range(name); i != end; ++i)
        values.push_back(i->second);
    return values;
}

// When the count is not exactly one, returns a marker such as "<0 of them>" or "<2 of them>", so a
// failed EXPECT_EQ shows how many were found instead of matching by chance.
std::string One(const ReadDocument &d, const std::string &name) {
    const auto values = All(d, name);
    return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " of them>";
}

// SplitIdentity cuts the *IDN? answer at commas into manufacturer, model, serial and firmware.
// Here the fields carry &, <, > and both quote marks, so reading them back through Read checks
// that the document escapes them.
TEST(LxiIdentification, TheDocumentNamesTheInstrumentAsItsIdentityAnswerDoes) {
    // Text of the user's or the maker's with XML's special characters in it
    // comes back as it went in.
    const InstrumentFields id = SplitIdentity("A&B <Labs>,ZTX880Q,SN\"1'2,1.2.1");
    EXPECT_EQ(id.manufacturer, "A&B <Labs>");
    EXPECT_EQ(id.serial, "SN\"1'2");
    NetworkPlace place;
    place.host = "192.0.2.1";
    place.address = "192.0.2.1";
    place.hostname = "bench";
    place.mask = "255.255.255.0";
    place.mac = "02:00:00:00:00:01";
    place.gateway = "192.0.2.254";
    place.interfaceName = "mdns0";
    place.webPort = 8080;
    const ReadDocument d =
        Read(LxiIdentificationXml(id, place, InstrumentAddresses("192.0.2.1", 5025, true)));
    ASSERT_TRUE(d.wellFormed);
    EXPECT_EQ(d.root, "LXIDevice");
    EXPECT_EQ(d.rootNamespace, kLxiNamespace);
    EXPECT_EQ(One(d, "Manufacturer"), "A&B <Labs>");
    EXPECT_EQ(One(d, "Model"), "ZTX880Q");
    EXPECT_EQ(One(d, "SerialNumber"), "SN\"1'2");
    EXPECT_EQ(One(d, "FirmwareRevision"), "1.2.1");
    EXPECT_EQ(One(d, "ManufacturerDescription"), "ZTX880Q PRBS generator");
    // The URL is built from the place's host and webPort, 8080 here.
    EXPECT_EQ(One(d, "IdentificationURL"), "http://192.0.2.1:8080/lxi/identification");
    // With VXI-11 on there are two addresses, INSTR first and then the raw socket on the given
    // port.
    EXPECT_EQ(All(d, "InstrumentAddressString"),
              (std::vector<std::string>{"TCPIP::192.0.2.1::INSTR", "TCPIP::192.0.2.1::5025::SOCKET"}));
    EXPECT_EQ(One(d, "IPAddress"), "192.0.2.1");
    EXPECT_EQ(One(d, "SubnetMask"), "255.255.255.0");
    EXPECT_EQ(One(d, "Gateway"), "192.0.2.254");
    // at() throws if the Interface element or one of its attributes is missing, which fails the
    // test.
    EXPECT_EQ(d.interfaceAttributes.at("InterfaceType"), "LXI");
    EXPECT_EQ(d.interfaceAttributes.at("IPType"), "IPv4");
    EXPECT_EQ(d.interfaceAttributes.at("xsi:type"), "NetworkInformation");
    EXPECT_EQ(d.interfaceAttributes.at("InterfaceName"), "mdns0");
}

// Covers an IPv4 address, a host name, an IPv6 literal and a place without VXI-11.
TEST(LxiIdentification, ResourceStringsForEveryKindOfHost) {
    const struct {
        std::string host;
        int port;
        bool vxi11;
        std::vector<std::string> addresses;
    } cases[] = {
        {"192.0.2.1", 5025, true, {"TCPIP::192.0.2.1::INSTR", "TCPIP::192.0.2.1::5025::SOCKET"}},
        {"bench.local", 6000, true, {"TCPIP::bench.local::INSTR", "TCPIP::bench.local::6000::SOCKET"}},
        {"::1", 5025, true, {"TCPIP::[::1]::INSTR", "TCPIP::[::1]::5025::SOCKET"}},
        {"127.0.0.1", 5025, false, {"TCPIP::127.0.0.1::5025::SOCKET"}},
    };
    // "::1" comes back bracketed as "[::1]" so its colons cannot be confused with the "::"
    // separators. With vxi11 false only the SOCKET string is made.
    for (const auto &c : cases)
        EXPECT_EQ(InstrumentAddresses(c.host, c.port, c.vxi11), c.addresses) << c.host;
    // Fields an answer leaves out are empty, not a crash.
    EXPECT_EQ(SplitIdentity("ORVA").firmware, "");
    // Only the fourth field is the firmware; a fifth and later fields are ignored.
    EXPECT_EQ(SplitIdentity("ORVA,ZTX880Q,0,1.2.1,extra").firmware, "1.2.1");
}

// ---- the page's data and changes ------------------------------------------------

class WebPageTest : public RemoteTest {
  protected:
    // Scans the "settings" array for the entry whose "key" matches. A missing key records a
    // non-fatal failure and returns an empty object, so the caller's checks fail instead of
    // crashing.
    static QJsonObject setting(const QJsonObject &state, const QString &key) {
        for (const QJsonValue &s : state["settings"].toArray())
            if (s["key"].toString() == key) return s.toObject();
        ADD_FAILURE() << "no setting " << key.toStdString();
        return {};
    }
    // "value" is added only when one is given, so a nullopt sends a request with no value at all,
    // as PRES:DEL needs.
    static PageChange change(const QString &key, std::optional<QString> value = std::nullopt) {
        QJsonObject request{{"setting", key}};
        if (value) request["value"] = *value;
        return ApplyPageChange(request);
    }
};

TEST_F(WebPageTest, ThePageShowsWhatThePortAndThePanelShow) {
    TestClient client(port());
    // Inside the SCPI string the doubled quotes stand for one quote each, so the preset's name is
    // <b>x</b> & "y".
    client.tell("ANAL:D1 1.65;:OUTP:DATA2 ON;:SYNC:MODE EYE;:PRES:ADD \"<b>x</b> & \"\"y\"\"\"");
    const QJsonObject state = PageState(PagePlace{"192.0.2.1", 5025, true});

    const std::string idn = client.ask("*IDN?");
    EXPECT_EQ(state["identity"]["idn"].toString().toStdString(), idn);
    EXPECT_EQ(state["identity"]["serial"].toString().toStdString(), SplitIdentity(idn).serial);
    EXPECT_EQ(state["addresses"].toArray(),
              QJsonArray({"TCPIP::192.0.2.1::INSTR", "TCPIP::192.0.2.1::5025::SOCKET"}));
    // The status strip's own words and colour.
    EXPECT_EQ(state["status"]["text"].toString().toStdString(), text(PANELMAIN_NOTIFY_USER));
    // Eight bytes hold "#", six hex digits and the terminating NUL. For example, 0x00ff00 is
    // written as "#00ff00".
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", attribute(PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR));
    EXPECT_EQ(state["status"]["colour"].toString().toStdString(), colour);

    EXPECT_EQ(setting(state, "ANAL:D1")["value"].toString(), "1.65");
    // 3.3 is the limit; the next test's "4" falls outside it.
    EXPECT_EQ(setting(state, "ANAL:D1")["max"].toString(), "3.3");
    EXPECT_EQ(setting(state, "OUTP:DATA2")["value"].toString(), "1");
    EXPECT_EQ(setting(state, "SYNC:MODE")["value"].toString(), "EYE");
    // Every analog control of the port is there.
    for (std::string_view name : scpi::AnalogNames())
        EXPECT_TRUE(setting(state, "ANAL:" + QString::fromUtf8(name.data(), name.size()))
                        .contains("value"));
    // A data-rate name is data: given back exactly, to be shown as text.
    const QJsonObject presets = setting(state, "PRES:SEL");
    ASSERT_EQ(presets["choices"].toArray().size(), 1);
    EXPECT_EQ(presets["choices"][0]["label"].toString(), "<b>x</b> & \"y\"");
    // "1" is the index of the only preset, which the PRES:ADD above left selected.
    EXPECT_EQ(presets["value"].toString(), "1");
}

// The cases run in order, and each one expects the state the earlier ones left. For example, "4"
// is refused and D1 reads back 1.5 because the case before it set 1.5.
TEST_F(WebPageTest, AChangeRunsAsThePortsCommandWithThePortsErrors) {
    TestClient client(port());
    const struct {
        QString key;
        std::optional<QString> value;
        std::vector<std::string> errors;
        std::string query, answer; // read back over the port afterwards
    } cases[] = {
        {"ANAL:D1", "1.5", {}, "ANAL:D1?", "1.5"},
        {"ANAL:D1", "1500 mV", {}, "ANAL:D1?", "1.5"},
        {"ANAL:D1", "4", {"-222,\"Data out of range\""}, "ANAL:D1?", "1.5"},
        {"SYNC:DIV", "99", {"-224,\"Illegal parameter value\""}, "SYNC:DIV?", "254"},
        {"OUTP:CLOC1", "ON", {}, "OUTP:CLOC1?", "1"},
        {"CLOC:SOUR", "INT", {}, "CLOC:SOUR?", "INT"},
        {"PRBS:PATT", "7", {}, "PRBS:PATT?", "7"},
        // A value that would make the line say more is refused whole.
        {"ANAL:D1", "2;*RST", {"-102,\"Syntax error\""}, "ANAL:D1?;:PRBS:PATT?", "1.5;7"},
        {"ANAL:D1", "2\n*RST", {"-101,\"Invalid character\""}, "ANAL:D1?", "1.5"},
        // A name is quoted for the user: every character of it is the name.
        {"PRES:ADD", "a\";*RST;\"", {}, "PRES:CAT?", "\"a\"\";*RST;\"\"\""},
        {"PRES:SEL", "1", {}, "PRES:SEL?", "1"},
        {"PRES:SEL", "9", {"-222,\"Data out of range\""}, "PRES:SEL?", "1"},
        {"PRES:DEL", std::nullopt, {}, "PRES:CAT?", ""},
    };
    for (const auto &c : cases) {
        // Labels each failure with the key and value of the case that produced it.
        SCOPED_TRACE(c.key.toStdString() + " " + c.value.value_or("").toStdString());
        const PageChange done = change(c.key, c.value);
        // understood only says the request named a real change. The errors from running it are
        // checked separately on the next line.
        EXPECT_TRUE(done.understood) << done.problem;
        EXPECT_EQ(done.errors, c.errors);
        // Reading back over the port shows the change took effect, or that a refused one left the
        // value as it was.
        EXPECT_EQ(client.ask(c.query), c.answer);
    }
    // Errors from the page's changes come back in the PageChange, not in the port's error queue,
    // so the queue is still empty here.
    EXPECT_EQ(client.nextError(), "0,\"No error\""); // the page's errors are its own
}

TEST_F(WebPageTest, ARequestThatNamesNoChangeIsRefusedAndChangesNothing) {
    // Comparing the snapshot afterwards shows that none of the refused requests changed anything.
    const std::string before = snapshot();
    const QJsonObject requests[] = {
        {},
        {{"setting", 5}},
        {{"setting", "*RST"}},
        {{"setting", "ANAL:NOPE"}, {"value", "1"}},
        {{"setting", "CLOC:REF"}, {"value", "1"}}, // read only
        {{"setting", "ANAL:D1"}},                  // no value
        {{"setting", "ANAL:D1"}, {"value", 1.5}},  // not text
        {{"setting", "PRBS:RES"}, {"value", "1"}}, // an action takes none
    };
    for (const QJsonObject &r : requests) {
        const PageChange done = ApplyPageChange(r);
        // The failure message prints the request as JSON, so it names the case that failed.
        EXPECT_FALSE(done.understood) << QJsonDocument(r).toJson().toStdString();
        EXPECT_FALSE(done.problem.empty());
    }
    EXPECT_EQ(snapshot(), before);
}

// ---- over HTTP -------------------------------------------------------------------

struct Reply {
    // Stays 0 when the reply has no status line, since toInt gives 0 for text that is not a
    // number.
    int status = 0;
    std::string head, body;
};

// One request on a connection of its own, closed after the answer.
Reply Request(int port, const std::string &request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    socket.waitForConnected(kGiveUpMs);
    socket.write(QByteArray::fromStdString(request));
    QByteArray got;
    Reply r;
    const auto whole = [&] {
        got += socket.readAll();
        // The blank line between head and body. Until it arrives, the reply counts as done only if
        // the server has closed the connection.
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0) return socket.state() != QAbstractSocket::ConnectedState;
        const QByteArray head = got.left(end);
        // Searches the lowercased head, so any capitalisation of the header name matches.
        // "content-length:" is 15 characters long, so the value starts at at + 15.
        const qsizetype at = head.toLower().indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        return got.size() >= end + 4 + length;
    };
    // EXPECT, not ASSERT: a stalled reply is reported together with the request, and whatever did
    // arrive is still parsed.
    EXPECT_TRUE(Pump(whole)) << request;
    const qsizetype end = got.indexOf("\r\n\r\n");
    r.head = got.left(end).toStdString();
    r.body = got.mid(end + 4).toStdString();
    // In "HTTP/1.1 200 OK" the status code is bytes 9 to 11.
    r.status = got.mid(9, 3).toInt();
    return r;
}

// Each header in headers must end with CRLF, as host() and the test's header strings do.
// Content-Length is counted from the body so the server reads exactly that much.
std::string Post(const std::string &body, const std::string &headers) {
    return "POST /api/set HTTP/1.1\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class WebServerTest : public RemoteTest {
  protected:
    // Port 0 lets the system choose a free port, which WebServerPort reads back once the server
    // accepts requests. port(), the instrument's SCPI port, is the one that appears in the served
    // addresses.
    void SetUp() override {
        RemoteTest::SetUp();
        std::string why;
        ASSERT_TRUE(OpenWebServer("127.0.0.1", 0, port(), webLog_, &why)) << why;
        AcceptWebRequests();
        web_ = WebServerPort();
        ASSERT_GT(web_, 0);
    }
    int web() const { return web_; }
    // A Host header naming the server's own address and port. The POST checks compare Origin
    // against it.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(web_) + "\r\n"; }

  private:
    std::ostringstream webLog_;
    int web_ = -1;
};

// Each path must answer 200 with its content type and a marker from its body, and every answer
// carries the frame-ancestors policy.
TEST_F(WebServerTest, ServesThePageItsDataAndTheIdentificationDocument) {
    const struct {
        std::string path, type, contains;
    } cases[] = {
        {"/", "text/html", "<script src=\"/page.js\""},
        {"/page.js", "text/javascript", "/api/state"},
        {"/style.css", "text/css", ".strip"},
        {"/api/state", "application/json", "\"serial\""},
        {"/lxi/identification", "application/xml", "<LXIDevice"},
    };
    for (const auto &c : cases) {
        const Reply r = Request(web(), "GET " + c.path + " HTTP/1.1\r\n" + host() + "\r\n");
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_NE(r.head.find("Content-Type: " + c.type), std::string::npos) << r.head;
        EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path;
        // Never framed by another site's page, scripts of this server only.
        EXPECT_NE(r.head.find("frame-ancestors 'none'"), std::string::npos) << r.head;
    }
    // A path the server does not know gets 404.
    EXPECT_EQ(Request(web(), "GET /nothing HTTP/1.1\r\n" + host() + "\r\n").status, 404);

    // The document served names the instrument as *IDN? does, and the host
    // the browser asked for.
    TestClient client(port());
    const InstrumentFields id = SplitIdentity(client.ask("*IDN?"));
    const ReadDocument d = Read(
        Request(web(), "GET /lxi/identification HTTP/1.1\r\n" + host() + "\r\n").body);
    ASSERT_TRUE(d.wellFormed);
    EXPECT_EQ(One(d, "Manufacturer"), id.manufacturer);
    EXPECT_EQ(One(d, "Model"), id.model);
    EXPECT_EQ(One(d, "SerialNumber"), id.serial);
    EXPECT_EQ(One(d, "FirmwareRevision"), id.firmware);
    // The last address is the socket string on the SCPI port the server was opened with.
    EXPECT_EQ(All(d, "InstrumentAddressString").back(),
              "TCPIP::127.0.0.1::" + std::to_string(port()) + "::SOCKET");
}

// Each refused request gets its own status: 405 for the wrong method or path, 415 for a non-JSON
// type, 403 when Host or Origin is not this server, 400 for bad JSON and 413 for a body one byte
// over kMaxWebRequestBytes.
TEST_F(WebServerTest, OnlyAJsonPostFromThisServersPageChangesTheInstrument) {
    TestClient client(port());
    const std::string body = R"({"setting":"ANAL:D1","value":"2.5"})";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(web()) + "\r\n";
    const struct {
        std::string what, request;
        int status;
    } refused[] = {
        {"GET", "GET /api/set?setting=ANAL:D1&value=2.5 HTTP/1.1\r\n" + host() + "\r\n", 405},
        {"a form of any site", Post("setting=ANAL%3AD1&value=2.5",
                                    host() + "Content-Type: application/x-www-form-urlencoded\r\n"),
         415},
        {"text/plain", Post(body, host() + "Content-Type: text/plain\r\n"), 415},
        {"another site's page", Post(body, host() + json + "Origin: http://evil.example\r\n"), 403},
        {"an opaque origin", Post(body, host() + json + "Origin: null\r\n"), 403},
        {"another site's name for us",
         Post(body, "Host: evil.example\r\n" + json + "Origin: http://evil.example\r\n"), 403},
        {"no host", Post(body, json), 403},
        {"not JSON", Post("{setting", host() + json), 400},
        {"too long", Post(std::string(kMaxWebRequestBytes + 1, ' '), host() + json), 413},
        {"POST to the page", "POST / HTTP/1.1\r\n" + host() + json + "Content-Length: 0\r\n\r\n", 405},
    };
    for (const auto &c : refused)
        EXPECT_EQ(Request(web(), c.request).status, c.status) << c.what;
    // D1 still reads 0.5, the value it had before any request, so none of the refused requests
    // reached the instrument.
    EXPECT_EQ(client.ask("ANAL:D1?"), "0.5");

    // This server's page (or a script without a browser: no Origin).
    Reply r = Request(web(), Post(body, host() + json + origin));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"errors":[],"ok":true})");
    EXPECT_EQ(client.ask("ANAL:D1?"), "2.5");
    // Host "localhost" with no Origin is accepted. An out-of-range value still gets 200, with ok
    // false and the port's error in errors.
    r = Request(web(), Post(R"({"setting":"ANAL:D1","value":"9"})", "Host: localhost\r\n" + json));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"errors":["-222,\"Data out of range\""],"ok":false})");
    EXPECT_EQ(client.ask("ANAL:D1?"), "2.5");
}

// The lock is taken by a fresh owner of its own.
TEST_F(WebServerTest, AVxi11LockHoldsOffThePagesChangesWithAWord) {
    TestClient client(port());
    const std::string change = Post(R"({"setting":"ANAL:D1","value":"2.5"})",
                                    host() + "Content-Type: application/json\r\n");
    const remote_lock::Owner link = remote_lock::NewOwner();
    ASSERT_TRUE(remote_lock::Take(link));
    Reply r = Request(web(), change);
    // 423 while the lock is held. The body explains why, so the page can show it.
    EXPECT_EQ(r.status, 423);
    EXPECT_NE(r.body.find("locked by a VXI-11 client"), std::string::npos) << r.body;
    // The page still reads.
    EXPECT_EQ(Request(web(), "GET /api/state HTTP/1.1\r\n" + host() + "\r\n").status, 200);
    ASSERT_TRUE(remote_lock::Release(link));
    // Still 0.5 after the release, so the change that was refused was not kept and run later.
    EXPECT_EQ(client.ask("ANAL:D1?"), "0.5");
    r = Request(web(), change);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(client.ask("ANAL:D1?"), "2.5");
}

// Timed on the program's clock: kept while it stands still and until the idle
// time is over, closed once it is.
TEST_F(WebServerTest, AConnectionThatSaysNothingIsClosedAfterItsIdleTime) {
    QTcpSocket quiet;
    quiet.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(web()));
    ASSERT_TRUE(quiet.waitForConnected(kGiveUpMs));
    // Waits until the server counts the connection before the clock is moved.
    ASSERT_TRUE(Pump([] { return WebServerConnections() == 1; }));
    const auto closed = [&] { return quiet.state() == QAbstractSocket::UnconnectedState; };
    // Longer than the server's look at its connections (once a second).
    constexpr int kLooks = 1500;
    // With the program's clock standing still, the connection survives at least one of the
    // server's looks.
    EXPECT_FALSE(QTest::qWaitFor(closed, kLooks));
    // One second short of the idle time, in nanoseconds. For example, an idle time of 30 seconds
    // gives 29'000'000'000.
    sim::advance(std::uint64_t(kWebIdleSeconds - 1) * 1'000'000'000);
    EXPECT_FALSE(QTest::qWaitFor(closed, kLooks));
    // Two more seconds puts the clock one second past the idle time, so the next look closes the
    // connection.
    sim::advance(2'000'000'000);
    EXPECT_TRUE(QTest::qWaitFor(closed, kGiveUpMs));
    EXPECT_TRUE(Pump([] { return WebServerConnections() == 0; }));
}

TEST_F(WebServerTest, ConnectionsBeyondTheLimitAreClosedAndClosedOnesAreForgotten) {
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // One connection more than the limit. Each is opened in turn and waited for, so the last one
    // is the extra.
    for (int i = 0; i < kMaxWebConnections + 1; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(web()));
        ASSERT_TRUE(held.back()->waitForConnected(kGiveUpMs));
    }
    QTcpSocket &extra = *held.back();
    // The server closes only the extra connection and keeps exactly the limit.
    EXPECT_TRUE(Pump([&] { return extra.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(WebServerConnections(), kMaxWebConnections);
    // Once the others leave, their places are free again.
    held.clear();
    EXPECT_TRUE(Pump([] { return WebServerConnections() == 0; }));
    // Opening and closing more connections than the limit, one after another, shows that closed
    // ones free their places instead of adding up.
    for (int round = 0; round < kMaxWebConnections + 1; ++round) {
        const Reply r = Request(web(), "GET /style.css HTTP/1.1\r\n" + host() + "\r\n");
        EXPECT_EQ(r.status, 200) << round;
        EXPECT_TRUE(Pump([] { return WebServerConnections() == 0; }));
    }
}

} // namespace
