/*
 * Searches the local network for two seconds and hands back a name and URL for the shops it could
 * place. A service browser starts a resolver for a newly seen service, the resolver records host
 * and port and starts address browsers for that host, and these fill the host's address list. All
 * of that runs on the responder's poll thread and writes into one shared Search. At the deadline a
 * timer on the caller's executor takes the responder's lock, turns the Search into a list, then
 * drops the responder and calls back. The service browser is set up before the responder starts,
 * because later calls into the server need its lock.
 */
#include <arpa/inet.h>
#include <avahi-common/domain.h>
#include <avahi-core/lookup.h>

// clang-format off
#include <utility>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
// clang-format on

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "addresses.hpp"
#include "responder.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/base/utf8.hpp"
#include "tarvenel/discovery/announce.hpp"
#include "tarvenel/discovery/find.hpp"

namespace tarvenel::discovery {

namespace {

// Also the least time a search that got started takes: the answer is built when this has run out,
// not when the first shop appears.
constexpr std::chrono::milliseconds COLLECTION{2000};
// Announcements come from any machine on the network: bound what one search keeps.
constexpr std::size_t MAX_SHOPS = 64;
constexpr std::size_t MAX_SERVICES = 256;
constexpr std::size_t MAX_ADDRESSES_PER_HOST = 32;
constexpr std::size_t MAX_NAME_BYTES = 255;

struct Host {
    std::vector<AvahiAddress> addresses;  // in the order the responder reported them
};

struct Resolved {
    std::string host;  // as the core writes names: labels escaped, dots between them
    uint16_t port;
};

// Filled on the responder's thread, under its lock; read once at the deadline.
struct Search {
    // The callbacks get the Search as a raw pointer, so the responder has to be reset while the
    // fields below still exist.
    std::unique_ptr<Responder> responder;
    std::vector<Resolved> resolved;
    // Address browsers hold a pointer to their Host. A map keeps its entries in place when others
    // are added, which a vector would not.
    std::map<std::string, Host> hosts;
    std::size_t resolvers = 0;
    std::function<void(std::vector<FoundShop>)> done;
};

bool same_address(const AvahiAddress& a, const AvahiAddress& b) { return avahi_address_cmp(&a, &b) == 0; }

void record_seen(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, AvahiRecord* record,
                 AvahiLookupResultFlags, void* data) {
    // Removals are ignored: an address seen once stays listed until the deadline.
    if (event != AVAHI_BROWSER_NEW || !record) return;
    auto* host = static_cast<Host*>(data);
    AvahiAddress address{};
    if (record->key->type == AVAHI_DNS_TYPE_A) {
        address.proto = AVAHI_PROTO_INET;
        address.data.ipv4 = record->data.a.address;
    } else if (record->key->type == AVAHI_DNS_TYPE_AAAA) {
        address.proto = AVAHI_PROTO_INET6;
        address.data.ipv6 = record->data.aaaa.address;
    } else {
        return;
    }
    if (host->addresses.size() >= MAX_ADDRESSES_PER_HOST) return;
    // The same record can arrive over several interfaces; a repeat must not use up one of the
    // host's 32 places.
    for (const auto& known : host->addresses) {
        if (same_address(known, address)) return;
    }
    host->addresses.push_back(address);
}

void browse_addresses(Search& search, const std::string& host_name) {
    auto [entry, added] = search.hosts.try_emplace(host_name);
    // Two services on one host share its entry, and the browsers started for the first already
    // fill it.
    if (!added) return;
    for (uint16_t type : {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA}) {
        AvahiKey* key = avahi_key_new(host_name.c_str(), AVAHI_DNS_CLASS_IN, type);
        if (!key) continue;
        // The server frees its browsers with itself.
        avahi_s_record_browser_new(search.responder->server(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, key,
                                   AVAHI_LOOKUP_USE_MULTICAST, record_seen, &entry->second);
        // The browser holds its own reference to the key, so ours is given back here.
        avahi_key_unref(key);
    }
}

void service_resolved(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                      const char*, const char*, const char* host_name, const AvahiAddress*, uint16_t port,
                      AvahiStringList*, AvahiLookupResultFlags, void* data) {
    if (event != AVAHI_RESOLVER_FOUND || !host_name) return;
    auto* search = static_cast<Search*>(data);
    // The same host and port may be recorded more than once; collect() drops the repeats by name.
    search->resolved.push_back({host_name, port});
    browse_addresses(*search, host_name);
}

void service_seen(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                  const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    if (event != AVAHI_BROWSER_NEW || !name) return;
    auto* search = static_cast<Search*>(data);
    // Counts resolvers started, not shops: a service seen on two interfaces takes two of the 256
    // places.
    if (search->resolvers >= MAX_SERVICES) return;
    ++search->resolvers;
    // The resolver is asked for host and port only. Addresses come from browse_addresses(), which
    // gathers all a host reports up to its bound, so that collect() can choose among them.
    avahi_s_service_resolver_new(
        search->responder->server(), interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
        static_cast<AvahiLookupFlags>(AVAHI_LOOKUP_NO_TXT | AVAHI_LOOKUP_NO_ADDRESS), service_resolved, search);
}

// The name's labels as the bytes that travelled, joined by dots.
std::optional<std::string> unescaped(const std::string& name) {
    // The core writes bytes outside letters, digits, hyphen and underscore as a backslash and
    // three decimal digits: "My\032PC.local" comes out as "My PC.local". An escape that can't be
    // read gives no name at all.
    std::string out;
    const char* rest = name.c_str();
    char label[AVAHI_LABEL_MAX];
    while (*rest) {
        if (!avahi_unescape_label(&rest, label, sizeof label)) return std::nullopt;
        if (!out.empty()) out += '.';
        out += label;
    }
    return out;
}

std::optional<std::string> address_text(const AvahiAddress& address) {
    char text[INET6_ADDRSTRLEN];
    if (address.proto == AVAHI_PROTO_INET) {
        // Both structures hold the four bytes in network order, so they are copied without a swap.
        in_addr v4{address.data.ipv4.address};
        if (!usable_ipv4(v4) || !::inet_ntop(AF_INET, &v4, text, sizeof text)) return std::nullopt;
        return std::string(text);
    }
    in6_addr v6;
    std::memcpy(&v6, address.data.ipv6.address, sizeof v6);
    if (!usable_ipv6(v6) || !::inet_ntop(AF_INET6, &v6, text, sizeof text)) return std::nullopt;
    // A URL needs the brackets to tell the colons of an IPv6 address from the one before the port.
    return "[" + std::string(text) + "]";
}

// Turns what was gathered into at most 64 shops, in the order their services resolved. The caller
// holds the responder's lock, since the callbacks may still be adding to the same containers.
std::vector<FoundShop> collect(const Search& search) {
    std::vector<FoundShop> shops;
    for (const auto& [host_name, port] : search.resolved) {
        // Tested against the shops kept, so services dropped further down don't use up places.
        if (shops.size() >= MAX_SHOPS) break;
        const auto host = search.hosts.find(host_name);
        if (host == search.hosts.end()) continue;
        std::optional<std::string> chosen;
        // All IPv4 addresses are tried before any IPv6 one, whatever order they arrived in. An
        // address that address_text() refuses leaves `chosen` empty and the next one gets its
        // turn.
        for (int family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
            for (const auto& address : host->second.addresses) {
                if (chosen || address.proto != family) continue;
                chosen = address_text(address);
            }
        }
        if (!chosen) continue;
        auto raw = unescaped(host_name);
        // Checked on the unescaped bytes: a host written "\255\254.local" becomes the bytes ff fe,
        // which are not UTF-8, and the JSON writer throws on such text.
        if (!raw || raw->size() > MAX_NAME_BYTES || !unicode::is_valid_utf8(*raw)) continue;
        while (raw->ends_with('.')) raw->pop_back();
        std::string name = strip_local_suffix(*raw);
        bool known = false;
        // The first service to resolve keeps the name; a second one on the same host adds nothing,
        // even with another port.
        for (const auto& shop : shops) known = known || shop.name == name;
        if (!known) shops.push_back({std::move(name), fmt::format("http://{}:{}", *chosen, port)});
    }
    return shops;
}

}  // namespace

std::string found_shops_json(const std::vector<FoundShop>& shops) {
    // The ordered variant writes "name" before "url", as inserted; no shops gives "[]".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& shop : shops) list.push_back({{"name", shop.name}, {"url", shop.url}});
    return list.dump();
}

void find_shops(boost::asio::any_io_executor executor, std::function<void(std::vector<FoundShop>)> done) {
    auto logger = log::logger(SHOP_TARGET);
    auto search = std::make_shared<Search>();
    std::string error;
    search->responder = Responder::create(error);
    if (!search->responder) {
        logger->warn("could not search this network: {}", error);
        // Failures are posted too, so `done` runs from the executor and not from inside
        // find_shops().
        boost::asio::post(executor, [done = std::move(done)] { done({}); });
        return;
    }
    AvahiServer* server = search->responder->server();
    const std::string type(SERVICE_TYPE);
    // Created before start(), while no poll thread exists, so no lock is needed. The raw pointer
    // stays valid because the Search outlives the responder on the paths below.
    if (!avahi_s_service_browser_new(server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), "local",
                                     AVAHI_LOOKUP_USE_MULTICAST, service_seen, search.get())) {
        logger->warn("could not search for shops: {}", avahi_error_text(avahi_server_errno(server)));
        search->responder.reset();
        boost::asio::post(executor, [done = std::move(done)] { done({}); });
        return;
    }
    if (int code = search->responder->start(); code < 0) {
        logger->warn("could not search this network: {}", avahi_error_text(code));
        search->responder.reset();
        boost::asio::post(executor, [done = std::move(done)] { done({}); });
        return;
    }
    search->done = std::move(done);
    auto timer = std::make_shared<boost::asio::steady_timer>(executor, COLLECTION);
    // The handler holds both pointers: nothing else keeps the timer and the Search alive once
    // find_shops() returns.
    timer->async_wait([search, timer](const boost::system::error_code&) {
        search->responder->lock();
        auto shops = collect(*search);
        search->responder->unlock();
        // Stopping the poll joins its thread, which needs the lock to finish its round, so the
        // unlock comes first. Once this returns no callback can touch the Search.
        search->responder.reset();
        search->done(std::move(shops));
    });
}

std::vector<FoundShop> find_shops_now() {
    boost::asio::io_context io;
    std::vector<FoundShop> shops;
    // The callback writes to a local by reference, which holds because run() returns only after it
    // has been called.
    find_shops(io.get_executor(), [&](std::vector<FoundShop> found) { shops = std::move(found); });
    io.run();
    return shops;
}

}  // namespace tarvenel::discovery
