// The command port's mDNS announcement; see announce.h.
//
// Avahi's client runs its own thread (a threaded poll): its callbacks come on
// that thread, and everything they share with the user-interface thread is
// touched only under the poll's lock. What they have to say is handed to the
// user-interface thread, which alone writes to the log.
#include "remote/announce.h"

#include "remote/commands.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *kNamePrefix = "ORVA ZTX880Q ";
// How often the *IDN? answer is looked at for a change of instrument.
constexpr int kFollowMs = 1000;

struct Service {
    std::string name;
    std::vector<std::string> txt;
    bool operator==(const Service &) const = default;
};

struct Announcer {
    std::ostream *log = nullptr;
    std::vector<AnnouncedService> services;
    std::string serial; // --serial, or empty
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    std::unique_ptr<QTimer> follow;
    Service wanted; // what the user-interface thread last asked for (empty name: nothing)

    // Under the poll's lock from here on.
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    Service publishing; // with the name the daemon accepted (an alternative after a collision)
    bool failureTold = false;
};

Announcer *active = nullptr;

// Hands a line for the log to the user-interface thread.
void Tell(std::string line) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [line = std::move(line)] {
            if (active && active->log) *active->log << "ztx880q: " << line << std::endl;
        },
        Qt::QueuedConnection);
}

void GroupChanged(AvahiEntryGroup *group, AvahiEntryGroupState state, void *data);

// (Re)registers what is to be published. Under the lock (or before the poll runs).
void Publish(Announcer &a) {
    if (!a.client || avahi_client_get_state(a.client) != AVAHI_CLIENT_S_RUNNING) return;
    if (a.group) avahi_entry_group_reset(a.group);
    if (a.publishing.name.empty()) return;
    if (!a.group) a.group = avahi_entry_group_new(a.client, GroupChanged, &a);
    if (!a.group) {
        Tell(std::string("not announced over mDNS: ") +
             avahi_strerror(avahi_client_errno(a.client)));
        return;
    }
    AvahiStringList *txt = nullptr;
    for (const std::string &record : a.publishing.txt)
        txt = avahi_string_list_add(txt, record.c_str());
    for (int attempt = 0; attempt < 8; ++attempt) {
        int r = 0;
        for (const AnnouncedService &service : a.services) {
            AvahiStringList *own = avahi_string_list_copy(txt);
            for (const std::string &record : service.extraTxt)
                own = avahi_string_list_add(own, record.c_str());
            r = avahi_entry_group_add_service_strlst(
                a.group, a.interface, a.protocol, AvahiPublishFlags(0), a.publishing.name.c_str(),
                service.type.c_str(), nullptr, nullptr, static_cast<std::uint16_t>(service.port),
                own);
            avahi_string_list_free(own);
            if (r < 0) break;
        }
        if (r == AVAHI_ERR_COLLISION) {
            // Another service on the network has the name: "... #2".
            avahi_entry_group_reset(a.group);
            char *other = avahi_alternative_service_name(a.publishing.name.c_str());
            a.publishing.name = other;
            avahi_free(other);
            continue;
        }
        if (r < 0 || (r = avahi_entry_group_commit(a.group)) < 0)
            Tell(std::string("not announced over mDNS: ") + avahi_strerror(r));
        break;
    }
    avahi_string_list_free(txt);
}

// "_scpi-raw._tcp, port 5025; _vxi-11._tcp, port 37015"
std::string ServicesText(const Announcer &a) {
    std::string text;
    for (const AnnouncedService &service : a.services)
        text += (text.empty() ? "" : "; ") + service.type + ", port " +
                std::to_string(service.port);
    return text;
}

void GroupChanged(AvahiEntryGroup *, AvahiEntryGroupState state, void *data) {
    auto &a = *static_cast<Announcer *>(data);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        Tell("announced over mDNS as '" + a.publishing.name + "' (" + ServicesText(a) + ")");
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        char *other = avahi_alternative_service_name(a.publishing.name.c_str());
        Tell("the mDNS name '" + a.publishing.name + "' is taken on the network; trying '" + other +
             "'");
        a.publishing.name = other;
        avahi_free(other);
        Publish(a);
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        Tell(std::string("mDNS announcement failed: ") +
             avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(a.group))));
        break;
    default:
        break;
    }
}

void ClientChanged(AvahiClient *client, AvahiClientState state, void *data) {
    auto &a = *static_cast<Announcer *>(data);
    a.client = client; // called from inside avahi_client_new too, before it returns
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        Publish(a);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host's own name is changing: what we registered is re-made once it runs.
        if (a.group) avahi_entry_group_reset(a.group);
        break;
    case AVAHI_CLIENT_FAILURE:
        if (!a.failureTold)
            Tell(std::string("mDNS announcement ended: ") +
                 avahi_strerror(avahi_client_errno(client)));
        a.failureTold = true;
        break;
    default:
        break;
    }
}

// What the *IDN? answer says, as the announcement's name and TXT records; an
// empty name while there is no serial number to give it.
Service Describe(const std::string &serial) {
    const std::string idn = InstrumentIdentity();
    std::vector<std::string> field;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = idn.find(',', from);
        field.push_back(idn.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    field.resize(4);
    // The answer says 0 while no instrument is connected.
    const std::string number = !serial.empty() ? serial : field[2] == "0" ? "" : field[2];
    if (number.empty()) return {};
    return {kNamePrefix + number,
            {"txtvers=1", "Manufacturer=" + field[0], "Model=" + field[1], "SerialNumber=" + number,
             "FirmwareVersion=" + field[3]}};
}

// Follows the instrument: a new serial number is a new name.
void Follow(Announcer &a) {
    Service now = Describe(a.serial);
    if (now == a.wanted) return;
    a.wanted = now;
    if (!a.poll) return;
    avahi_threaded_poll_lock(a.poll);
    a.publishing = std::move(now);
    Publish(a);
    avahi_threaded_poll_unlock(a.poll);
}

// The interface that has address, so that the port is announced where it can
// be reached; every interface for a wildcard address (or one not found).
AvahiIfIndex InterfaceOf(const QHostAddress &host) {
    if (host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6 || host == QHostAddress::Any)
        return AVAHI_IF_UNSPEC;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return AVAHI_IF_UNSPEC;
    AvahiIfIndex found = AVAHI_IF_UNSPEC;
    for (const ifaddrs *i = all; i && found == AVAHI_IF_UNSPEC; i = i->ifa_next)
        if (i->ifa_addr && QHostAddress(i->ifa_addr).isEqual(host))
            found = static_cast<AvahiIfIndex>(if_nametoindex(i->ifa_name));
    freeifaddrs(all);
    return found == 0 ? AVAHI_IF_UNSPEC : found;
}

} // namespace

bool AnnouncesAddress(const std::string &address) {
    QHostAddress host;
    return host.setAddress(QString::fromStdString(address)) && !host.isLoopback();
}

void StartAnnouncing(const std::string &address, const std::vector<AnnouncedService> &services,
                     const std::string &serial, std::ostream &log) {
    StopAnnouncing();
    if (!AnnouncesAddress(address) || services.empty()) return;
    auto a = std::make_unique<Announcer>();
    a->log = &log;
    a->services = services;
    a->serial = serial;
    const QHostAddress host(QString::fromStdString(address));
    a->interface = InterfaceOf(host);
    a->protocol = host == QHostAddress::AnyIPv6 || host == QHostAddress::Any ? AVAHI_PROTO_UNSPEC
                  : host.protocol() == QAbstractSocket::IPv6Protocol         ? AVAHI_PROTO_INET6
                                                                             : AVAHI_PROTO_INET;
    a->poll = avahi_threaded_poll_new();
    int error = 0;
    if (a->poll)
        a->client = avahi_client_new(avahi_threaded_poll_get(a->poll), AvahiClientFlags(0),
                                     ClientChanged, a.get(), &error);
    if (!a->poll || !a->client) {
        // A machine without the daemon is common: one line, and the program runs on.
        log << "ztx880q: the command port is not announced over mDNS (no Avahi daemon reachable: "
            << (a->poll ? avahi_strerror(error) : "out of memory") << ")" << std::endl;
        if (a->poll) avahi_threaded_poll_free(a->poll);
        return;
    }
    active = a.release();
    Follow(*active);
    if (avahi_threaded_poll_start(active->poll) < 0) {
        log << "ztx880q: the command port is not announced over mDNS: cannot start" << std::endl;
        StopAnnouncing();
        return;
    }
    active->follow = std::make_unique<QTimer>();
    QObject::connect(active->follow.get(), &QTimer::timeout, [] {
        if (active) Follow(*active);
    });
    active->follow->start(kFollowMs);
}

void StopAnnouncing() {
    if (!active) return;
    std::unique_ptr<Announcer> a(active);
    active = nullptr;
    a->follow.reset();
    avahi_threaded_poll_stop(a->poll);
    // Freeing the client frees its entry group: the daemon withdraws the
    // service and sends its goodbye to the network.
    avahi_client_free(a->client);
    avahi_threaded_poll_free(a->poll);
}
