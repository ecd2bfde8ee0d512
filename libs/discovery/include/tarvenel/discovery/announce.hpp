#pragma once
// Makes the shop's store server findable on the local network, so that tills in the remote role
// can list it, and the name helpers that the announcement and the shop search share.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenel::discovery {

// Every multicast DNS event of the shop goes to this target.
inline constexpr std::string_view SHOP_TARGET = "tarvenel_till_lib::shop";
inline constexpr std::string_view SERVICE_TYPE = "_tarvenel._tcp";
inline constexpr std::string_view SERVICE_TYPE_FQDN = "_tarvenel._tcp.local.";
inline constexpr uint16_t SHOP_PORT = 8787;
inline constexpr std::string_view DEFAULT_INSTANCE = "Tarvenel";

// The text with every trailing ".local" removed (byte for byte, so case-sensitive).
std::string strip_local_suffix(std::string_view name);

// The address by which this machine is reached on the local network: the source address the
// system picks towards a private router address (else a public resolver), at most one entry,
// never loopback or link-local. Sends no packet.
std::vector<in_addr> local_ipv4();

// Reads one environment variable: its raw bytes, or nothing when it is unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
// Runs `hostname`: its standard output, or nothing when it could not be run in time.
using HostnameRunner = std::function<std::optional<std::string>()>;

// The process's environment.
std::optional<std::string> read_env(const char* name);
// `program` (the `hostname` on the search path by default) with no arguments, at most 2 seconds,
// its output cut at 4 KiB.
std::optional<std::string> run_hostname(const std::string& program = {});

// The shop's instance name: HOSTNAME, else the output of `hostname`, trimmed and without its
// ".local" suffixes; "Tarvenel" when that leaves nothing.
std::string instance_name(const EnvReader& env, const HostnameRunner& hostname);

// Announces `instance` as the shop's store server on every interface with its own IPv4
// addresses. The responder it starts lives until the process ends; failures are only logged.
void announce(const std::string& instance, uint16_t port = SHOP_PORT);

// The shop start's announcement: instance_name of this process, then announce. The headless
// server may listen on another port than the till's, and announces the one it listens on.
void announce_shop(uint16_t port = SHOP_PORT);

}  // namespace tarvenel::discovery
