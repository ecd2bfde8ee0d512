/*
 * Publishes the shop over multicast DNS through an embedded Avahi server. announce creates a
 * responder, checks the instance as host name and service name, and collects the service records
 * and the per-interface address records in one entry group. It commits the group and then starts
 * the responder. Only a started announcement is moved into the process-wide list; an earlier
 * return logs a warning and destroys it. From then on group_changed handles name collisions and
 * failures by withdrawing the records.
 */
#include "tarvenel/discovery/announce.hpp"

#include <arpa/inet.h>
#include <avahi-common/domain.h>
#include <avahi-common/malloc.h>
#include <avahi-core/publish.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <mutex>

#include "addresses.hpp"
#include "responder.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::discovery {

namespace {

// One IPv4 address with the index of the interface that carries it. An interface with two
// addresses gives two entries.
struct InterfaceAddress {
    AvahiIfIndex interface;
    in_addr address;
};

// Each interface carries only its own addresses: a till on the shop's LAN must never be told the
// address of the Wi-Fi or a VPN, which it cannot reach.
std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and announce then goes on to publish the service records
    // without any address record.
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (!usable_ipv4(address)) continue;
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        // Index 0 means that the name no longer belongs to an interface, for example because it
        // disappeared after the list was taken. Avahi could not bind the address to it.
        if (index == 0) continue;
        out.push_back({static_cast<AvahiIfIndex>(index), address});
    }
    ::freeifaddrs(list);
    return out;
}

// Uses up the caller's reference to the record whether or not the add succeeds, since the server
// holds its own. A null record becomes AVAHI_ERR_NO_MEMORY, so callers can pass the result of an
// allocation straight in.
int add_record(AvahiServer* server, AvahiSEntryGroup* group, AvahiPublishFlags flags, AvahiRecord* record) {
    if (!record) return AVAHI_ERR_NO_MEMORY;
    const int code = avahi_server_add(server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, flags, record);
    avahi_record_unref(record);
    return code;
}

// The copied target belongs to the record and is freed with it on the last unref.
AvahiRecord* pointer(const char* name, const char* target) {
    AvahiRecord* record = avahi_record_new_full(name, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_PTR, AVAHI_DEFAULT_TTL);
    if (record) record->data.ptr.name = avahi_strdup(target);
    return record;
}

// The service's own records, written out rather than left to the core's service helper: that
// one gives the SRV record the host-name lifetime of 120 seconds, while only the address records
// are to be that short. The TXT record holds no property (on the wire: one empty string).
int add_service(AvahiServer* server, AvahiSEntryGroup* group, const std::string& instance, const std::string& host,
                uint16_t port) {
    char service[AVAHI_DOMAIN_NAME_MAX];
    const std::string type = std::string(SERVICE_TYPE) + ".local";
    // Joins and escapes the three parts: the instance Shop becomes Shop._tarvenel._tcp.local. The
    // join fails when the result is invalid or does not fit the buffer.
    if (int code = avahi_service_name_join(service, sizeof service, instance.c_str(), std::string(SERVICE_TYPE).c_str(),
                                           "local");
        code < 0) {
        return code;
    }
    // SRV and TXT are published as unique, because the full service name must belong to this shop
    // alone; another holder of the name leads to a collision. From here on the first negative code
    // skips the remaining records and is returned.
    int code = add_record(server, group, AVAHI_PUBLISH_UNIQUE, [&] {
        AvahiRecord* srv = avahi_record_new_full(service, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_SRV, AVAHI_DEFAULT_TTL);
        if (srv) {
            srv->data.srv.priority = 0;
            srv->data.srv.weight = 0;
            srv->data.srv.port = port;
            srv->data.srv.name = avahi_strdup(host.c_str());
        }
        return srv;
    }());
    if (code >= 0) {
        code = add_record(server, group, AVAHI_PUBLISH_UNIQUE,
                          avahi_record_new_full(service, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AVAHI_DEFAULT_TTL));
    }
    // The two pointer records are shared, not unique: several shops may answer under the same
    // service type. The first leads from the type to this instance, the second lists the type
    // itself for browsers that ask which services exist.
    if (code >= 0) code = add_record(server, group, AvahiPublishFlags(0), pointer(type.c_str(), service));
    if (code >= 0) {
        code = add_record(server, group, AvahiPublishFlags(0), pointer("_services._dns-sd._udp.local", type.c_str()));
    }
    return code;
}

// What the responder's thread needs after the start: the group to withdraw on a collision.
struct Announcement {
    // Owns the Avahi server, and with it the group that the raw pointer below refers to.
    std::unique_ptr<Responder> responder;
    AvahiSEntryGroup* group = nullptr;
    std::atomic<bool> withdrawn{false};
};

void group_changed(AvahiServer*, AvahiSEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* announcement = static_cast<Announcement*>(data);
    if (state != AVAHI_ENTRY_GROUP_COLLISION && state != AVAHI_ENTRY_GROUP_FAILURE) return;
    // The exchange lets only the first collision or failure through, so the warning and the reset
    // happen once even if more state changes follow.
    if (announcement->withdrawn.exchange(true)) return;
    const int error = state == AVAHI_ENTRY_GROUP_COLLISION ? AVAHI_ERR_COLLISION
                                                           : avahi_server_errno(announcement->responder->server());
    // Renaming would hide the shop from remote tills that list it by its host name: withdraw.
    log::logger(SHOP_TARGET)->warn("could not announce the shop: {}", avahi_error_text(error));
    // Removes the records from the group but leaves the group and the responder in place.
    avahi_s_entry_group_reset(group);
}

// Announcements live until the process ends; the shop start makes one, tests may make more.
std::mutex kept_mutex;
// The list is allocated once and never deleted, so no destructor stops the responders while the
// process is exiting. Callers hold kept_mutex while they use it. Its elements are pointers, so
// growth does not move an Announcement whose address group_changed holds.
std::vector<std::unique_ptr<Announcement>>& kept() {
    static auto* list = new std::vector<std::unique_ptr<Announcement>>;
    return *list;
}

}  // namespace

void announce(const std::string& instance, uint16_t port) {
    auto logger = log::logger(SHOP_TARGET);
    std::string error;
    auto announcement = std::make_unique<Announcement>();
    announcement->responder = Responder::create(error);
    if (!announcement->responder) {
        logger->warn("could not announce the shop on this network: {}", error);
        return;
    }
    AvahiServer* server = announcement->responder->server();
    const std::string host = instance + ".local";
    // The instance has to pass two checks, as a host name with .local added and as a single
    // service label. Both come before any record is made, so a bad name ends here with its own
    // message.
    if (!avahi_is_valid_fqdn(host.c_str())) {
        logger->warn("could not announce the shop: {}", avahi_error_text(AVAHI_ERR_INVALID_HOST_NAME));
        return;
    }
    if (!avahi_is_valid_service_name(instance.c_str())) {
        logger->warn("could not describe the shop for the network: {}",
                     avahi_error_text(AVAHI_ERR_INVALID_SERVICE_NAME));
        return;
    }
    // The callback gets the bare address of the announcement, which therefore must stay at the
    // same place for as long as the server can call it.
    AvahiSEntryGroup* group = avahi_s_entry_group_new(server, group_changed, announcement.get());
    if (!group) {
        logger->warn("could not announce the shop: {}", avahi_error_text(avahi_server_errno(server)));
        return;
    }
    announcement->group = group;
    int code = add_service(server, group, instance, host, port);
    if (code < 0) {
        logger->warn("could not describe the shop for the network: {}", avahi_error_text(code));
        return;
    }
    // Unlike the service records, which go out on all interfaces, each address is tied to its own
    // interface. The host name thus resolves differently depending on the network that asks.
    for (const auto& [interface, ipv4] : interface_addresses()) {
        AvahiAddress address{};
        address.proto = AVAHI_PROTO_INET;
        // Both sides hold the address in network byte order, so it is copied without conversion.
        address.data.ipv4.address = ipv4.s_addr;
        // No reverse record is published, so the address does not lead back to the host name.
        code = avahi_server_add_address(server, group, interface, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                        host.c_str(), &address);
        if (code < 0) {
            logger->warn("could not announce the shop: {}", avahi_error_text(code));
            return;
        }
    }
    // The group is complete before it is committed, and the responder starts only if the commit
    // was accepted.
    code = avahi_s_entry_group_commit(group);
    if (code >= 0) code = announcement->responder->start();
    if (code < 0) {
        logger->warn("could not announce the shop: {}", avahi_error_text(code));
        return;
    }
    logger->info("announced this shop as {} on {}", instance, SERVICE_TYPE_FQDN);
    // Several announcements may be made at once, so the shared list is locked. After this move the
    // announcement is never destroyed.
    std::lock_guard lock(kept_mutex);
    kept().push_back(std::move(announcement));
}

void announce_shop(uint16_t port) {
    // The lambda is needed because run_hostname takes a parameter with a default value, while
    // HostnameRunner is called without arguments.
    announce(instance_name(read_env, [] { return run_hostname(); }), port);
}

}  // namespace tarvenel::discovery
