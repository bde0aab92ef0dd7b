// The web server; see web_server.h.
#include "remote/web_server.h"

#include "remote/client_socket.h"
#include "remote/command_port.h"
#include "remote/commands.h"
#include "remote/lxi_identification.h"
#include "remote/remote_lock.h"
#include "remote/web_page.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponse::StatusCode;

// Browser connections open now.
int openConnections = 0;

// Qt's server takes its connections from this listener, which turns away
// what is over the limit before Qt reads a byte of it.
class WebListener : public QTcpServer {
    static constexpr int kIdleLookMs = 1000;

  protected:
    void incomingConnection(qintptr fd) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            return;
        }
        if (openConnections >= kMaxWebConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++openConnections;
        QObject::connect(socket, &QObject::destroyed, [] { --openConnections; });
        // The silence is timed on the program's clock (as the command port's
        // idle rule is) and looked at once a second.
        auto quiet = std::make_shared<remote::Stopwatch>();
        auto *idle = new QTimer(socket);
        idle->start(kIdleLookMs);
        QObject::connect(idle, &QTimer::timeout, socket, [socket, quiet] {
            if (quiet->elapsed() >= kWebIdleSeconds * 1000) socket->abort();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, idle, [quiet] { quiet->restart(); });
        // Qt's server deletes a socket once its peer has gone.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        addPendingConnection(socket);
    }
};

struct Web {
    std::unique_ptr<QHttpServer> http;
    QPointer<WebListener> listener; // owned by http
    QHostAddress bound;
    int commandPort = 0;
    bool vxi11 = false;
    bool changing = false; // a change is running (a message box may spin the loop)
};

Web &W() {
    static Web web;
    return web;
}

// The host part of a Host header ("a.b:80", "[::1]:8080"), when it is an
// address or a name; nullopt for anything else.
std::optional<std::string> HostOf(const QByteArray &header) {
    QString h = QString::fromLatin1(header).trimmed();
    if (h.startsWith('[')) {
        const qsizetype close = h.indexOf(']');
        if (close < 0) return std::nullopt;
        const QString inside = h.mid(1, close - 1);
        if (QHostAddress(inside).protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
        return inside.toStdString();
    }
    if (const qsizetype colon = h.lastIndexOf(':'); colon >= 0) h.truncate(colon);
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    if (!name.match(h).hasMatch()) return std::nullopt;
    return h.toStdString();
}

bool IsWildcard(const QHostAddress &a) {
    return a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6 || a == QHostAddress::Any;
}

// The host the page and the document name: as the browser reached us, or
// where we listen.
std::string PageHost(const QHttpServerRequest &request) {
    if (const auto host = HostOf(request.value("Host"))) return *host;
    if (!IsWildcard(W().bound)) return W().bound.toString().toStdString();
    return QSysInfo::machineHostName().toStdString();
}

// Whether a Host header names this machine, not some other site whose name
// was pointed at our address (DNS rebinding): an address, localhost, or the
// machine's own name, bare or with a domain.
bool NamesThisMachine(const std::string &host) {
    if (!QHostAddress(QString::fromStdString(host)).isNull()) return true;
    const QString h = QString::fromStdString(host).toLower();
    const QString me = QSysInfo::machineHostName().toLower();
    return h == "localhost" || h.endsWith(".localhost") ||
           (!me.isEmpty() && (h == me || h.startsWith(me + ".")));
}

// The gateway of the default route through an interface, from the kernel's
// routing table; 0.0.0.0 when there is none.
std::string GatewayOf(const QString &interfaceName) {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway;
        if (!(fields >> iface >> destination >> gateway)) continue;
        if (iface != interfaceName.toStdString() || destination != "00000000") continue;
        // The table prints the address as the machine holds it: network byte
        // order read as a native number.
        const auto g = static_cast<quint32>(std::strtoul(gateway.c_str(), nullptr, 16));
        return QHostAddress(ntohl(g)).toString().toStdString();
    }
    return "0.0.0.0";
}

NetworkPlace PlaceOf(const std::string &host) {
    NetworkPlace place;
    place.host = host;
    place.hostname = QSysInfo::machineHostName().toStdString();
    place.webPort = WebServerPort();
    QHostAddress address(QString::fromStdString(host));
    if (address.isNull()) address = W().bound;
    if (IsWildcard(address)) {
        address = QHostAddress(QHostAddress::LocalHost);
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
    }
    place.address = address.toString().toStdString();
    place.mask = address.protocol() == QAbstractSocket::IPv6Protocol ? "128" : "255.255.255.255";
    place.mac = "00:00:00:00:00:00";
    place.gateway = "0.0.0.0";
    bool found = false;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &e : i.addressEntries())
            if (!found && e.ip().isEqual(address, QHostAddress::StrictConversion)) {
                found = true;
                place.interfaceName = i.name().toStdString();
                place.mask = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? std::to_string(e.prefixLength())
                                 : e.netmask().toString().toStdString();
                if (!i.hardwareAddress().isEmpty()) place.mac = i.hardwareAddress().toStdString();
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    place.gateway = GatewayOf(i.name());
            }
    return place;
}

QHttpServerResponse Resource(const QString &path, const QByteArray &type) {
    QFile file(":/web/" + path);
    if (!file.open(QIODevice::ReadOnly)) return QHttpServerResponse(Status::NotFound);
    return QHttpServerResponse(type, file.readAll());
}

QHttpServerResponse Json(const QJsonObject &object, Status status = Status::Ok) {
    return QHttpServerResponse("application/json",
                               QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse Refused(Status status, const std::string &why) {
    return Json(QJsonObject{{"ok", false}, {"problem", QString::fromStdString(why)}}, status);
}

QHttpServerResponse OnlyGet(const QHttpServerRequest &request,
                            const std::function<QHttpServerResponse()> &answer) {
    if (request.method() != Method::Get && request.method() != Method::Head) {
        QHttpServerResponse r = Refused(Status::MethodNotAllowed, "read only: use GET");
        r.setHeader("Allow", "GET, HEAD");
        return r;
    }
    return answer();
}

// A change: POST, JSON, from a page of this server.
QHttpServerResponse Change(const QHttpServerRequest &request) {
    if (request.method() != Method::Post) {
        QHttpServerResponse r = Refused(Status::MethodNotAllowed, "a change is a POST");
        r.setHeader("Allow", "POST");
        return r;
    }
    const std::optional<std::string> host = HostOf(request.value("Host"));
    if (!host || !NamesThisMachine(*host))
        return Refused(Status::Forbidden, "refused: the page was not reached under this "
                                          "machine's address or name");
    const QByteArray origin = request.value("Origin");
    if (!origin.isEmpty() &&
        origin.toLower() != ("http://" + request.value("Host").trimmed()).toLower())
        return Refused(Status::Forbidden, "refused: a change from a page of another site");
    // A form of another site cannot send JSON without the browser asking us
    // first, and we never agree.
    if (!request.value("Content-Type").toLower().startsWith("application/json"))
        return Refused(Status::UnsupportedMediaType, "a change is sent as application/json");
    if (request.body().size() > kMaxWebRequestBytes)
        return Refused(Status::PayloadTooLarge, "too long for a change");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Refused(Status::BadRequest, "not a JSON object");
    Web &w = W();
    if (w.changing) return Refused(Status::ServiceUnavailable, "busy with another change");
    // A VXI-11 client's lock holds off every other way in. A request here
    // cannot wait for its release, so it is refused, and said so.
    if (remote_lock::HeldOff())
        return Refused(Status::Locked, "the instrument is locked by a VXI-11 client; "
                                       "try again once it lets go");
    w.changing = true;
    const PageChange change = ApplyPageChange(document.object());
    w.changing = false;
    if (!change.understood) return Refused(Status::BadRequest, change.problem);
    QJsonArray errors;
    for (const std::string &e : change.errors)
        errors.append(QString::fromStdString(e));
    return Json(QJsonObject{{"ok", change.errors.empty()}, {"errors", errors}});
}

void AddRoutes(QHttpServer &http) {
    http.route("/", [](const QHttpServerRequest &r) {
        return OnlyGet(r, [] { return Resource("index.html", "text/html; charset=utf-8"); });
    });
    http.route("/style.css", [](const QHttpServerRequest &r) {
        return OnlyGet(r, [] { return Resource("style.css", "text/css; charset=utf-8"); });
    });
    http.route("/page.js", [](const QHttpServerRequest &r) {
        return OnlyGet(r, [] { return Resource("page.js", "text/javascript; charset=utf-8"); });
    });
    http.route("/lxi/identification", [](const QHttpServerRequest &r) {
        return OnlyGet(r, [&r] {
            const std::string host = PageHost(r);
            const std::string xml = LxiIdentificationXml(
                SplitIdentity(InstrumentIdentity()), PlaceOf(host),
                InstrumentAddresses(host, W().commandPort, W().vxi11));
            return QHttpServerResponse("application/xml; charset=utf-8",
                                       QByteArray::fromStdString(xml));
        });
    });
    http.route("/api/state", [](const QHttpServerRequest &r) {
        return OnlyGet(r, [&r] {
            return Json(PageState(PagePlace{PageHost(r), W().commandPort, W().vxi11}));
        });
    });
    http.route("/api/set", [](const QHttpServerRequest &r) { return Change(r); });
    http.afterRequest([](QHttpServerResponse &&response) {
        // Scripts, styles and frames of this server only; never framed by
        // another page (it could trick a click); nothing cached.
        response.setHeader("Content-Security-Policy",
                           "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                           "form-action 'none'");
        response.setHeader("X-Frame-Options", "DENY");
        response.setHeader("X-Content-Type-Options", "nosniff");
        response.setHeader("Referrer-Policy", "no-referrer");
        response.setHeader("Cache-Control", "no-store");
        return std::move(response);
    });
}

} // namespace

bool OpenWebServer(const std::string &address, int port, int commandPort, std::ostream &log,
                   std::string *why) {
    CloseWebServer();
    const std::string where = address + ":" + std::to_string(port);
    QHostAddress host;
    if (!host.setAddress(QString::fromStdString(address))) {
        *why = "cannot serve the web page on " + where + ": not an address";
        return false;
    }
    auto listener = std::make_unique<WebListener>();
    if (port < 0 || port > 65535 || !listener->listen(host, static_cast<quint16>(port))) {
        *why = "cannot serve the web page on " + where + ": " +
               listener->errorString().toStdString();
        if (listener->serverError() == QAbstractSocket::SocketAccessError && port < 1024)
            *why += " (a port below 1024 needs the privilege CAP_NET_BIND_SERVICE; "
                    "--web=8080 takes another, --no-web none)";
        return false;
    }
    listener->pauseAccepting();
    Web &w = W();
    w.http = std::make_unique<QHttpServer>();
    AddRoutes(*w.http);
    listener->setParent(w.http.get());
    w.listener = listener.release();
    w.http->bind(w.listener);
    w.bound = host;
    w.commandPort = commandPort;
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                              ? "[" + host.toString() + "]"
                              : host.toString();
    log << "web: listening on " << shown.toStdString() << ":" << w.listener->serverPort()
        << std::endl;
    return true;
}

bool OpenWebServerIfAsked(const ProgramOptions &options, std::ostream &err) {
    if (!options.remote || !options.web) return false;
    std::string why;
    if (OpenWebServer(options.address, options.webPort, CommandPortNumber(), err, &why)) return true;
    err << "ztx880q: " << why << "; the rest runs without it" << std::endl;
    return false;
}

void AcceptWebRequests() {
    if (W().listener) W().listener->resumeAccepting();
}

void CloseWebServer() {
    Web &w = W();
    w.http.reset();
    w.listener = nullptr;
}

int WebServerPort() {
    return W().listener ? W().listener->serverPort() : -1;
}

int WebServerConnections() {
    return openConnections;
}

void SetWebShowsVxi11(bool shown) {
    W().vxi11 = shown;
}
