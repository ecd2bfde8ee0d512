/*
 * Builds, starts and tears down the embedded multicast DNS server and the poll loop that drives
 * it. create() leaves the loop idle so that callers can add browsers or services without a lock;
 * start() then sets the thread going. The destructor copes with an object that got only part of
 * the way.
 */
#include "responder.hpp"

#include <avahi-common/malloc.h>
#include <avahi-core/log.h>

#include <mutex>

#include "tarvenel/base/log.hpp"
#include "tarvenel/discovery/announce.hpp"

namespace tarvenel::discovery {

namespace {

// The core's own chatter (interfaces joined, packets refused) is for debugging only.
void core_log(AvahiLogLevel level, const char* text) {
    auto logger = log::logger(SHOP_TARGET);
    // Avahi numbers its levels from the most severe upwards, so "at most ERROR" means errors.
    if (level <= AVAHI_LOG_ERROR) {
        logger->debug("multicast DNS: {}", text);
    } else {
        logger->trace("multicast DNS: {}", text);
    }
}

}  // namespace

std::string avahi_error_text(int error) { return avahi_strerror(error); }

std::unique_ptr<Responder> Responder::create(std::string& error) {
    static std::once_flag log_installed;
    // The log function is one setting for the whole process, while responders may be created many
    // times.
    std::call_once(log_installed, [] { avahi_set_log_function(core_log); });

    // The constructor is private, out of reach of make_unique. From here an early return lets the
    // destructor free what exists.
    std::unique_ptr<Responder> responder(new Responder);
    responder->poll_ = avahi_threaded_poll_new();
    if (!responder->poll_) {
        error = avahi_error_text(AVAHI_ERR_NO_MEMORY);
        return nullptr;
    }
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    // The server's own host name is never published (publish_addresses is off); a fixed one
    // keeps the start independent of the machine's name.
    avahi_free(config.host_name);
    // Copied with Avahi's allocator, because avahi_server_config_free() releases it with the
    // matching free.
    config.host_name = avahi_strdup("tarvenel-responder");
    config.use_ipv4 = 1;
    config.use_ipv6 = 1;
    config.publish_hinfo = 0;
    config.publish_addresses = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.enable_reflector = 0;
    config.enable_wide_area = 0;
    config.disallow_other_stacks = 0;
    config.add_service_cookie = 0;
    int code = 0;
    responder->server_ = avahi_server_new(avahi_threaded_poll_get(responder->poll_), &config, nullptr, nullptr, &code);
    // The server has made its own copy, so this is freed whether or not the start worked.
    avahi_server_config_free(&config);
    if (!responder->server_) {
        error = avahi_error_text(code);
        return nullptr;
    }
    return responder;
}

int Responder::start() {
    int code = avahi_threaded_poll_start(poll_);
    // Recorded only on success, so the destructor doesn't stop a thread that never ran.
    if (code >= 0) started_ = true;
    return code;
}

// The order matters: the thread must be gone before the server it drives is freed, and the server
// removes its watches from the poll, which therefore goes last.
Responder::~Responder() {
    if (started_) avahi_threaded_poll_stop(poll_);
    if (server_) avahi_server_free(server_);
    if (poll_) avahi_threaded_poll_free(poll_);
}

}  // namespace tarvenel::discovery
