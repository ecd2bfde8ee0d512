#pragma once
// Finding printers for the settings screen: the print queues installed on this machine, and the
// devices on the local /24 that accept connections on the raw printing port. Neither fails:
// whatever goes wrong, the answer is a list, possibly empty.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvenel::device {

// One queue of the print system, as `installed_printers` lists it. (The name `InstalledPrinter`
// is the "usb" connection of the settings.)
struct InstalledQueue {
    std::string name;
    bool is_default = false;
    bool operator==(const InstalledQueue&) const = default;
};

// The queues of the scheduler that `cupsServer()` names, in the scheduler's order. Blocks for at
// most about 2 s to connect and 5 s in all; a scheduler that cannot be reached, refuses or stays
// silent gives an empty list.
std::vector<InstalledQueue> list_installed_printers();

// The overall deadline of one listing; tests shorten it.
void set_listing_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline);

// One probe: a connection to port 9100 of `address`, closed at once with nothing sent. The
// address in dotted form when the connection was made within `timeout`.
std::optional<std::string> probe_printer_port(const boost::asio::ip::address_v4& address,
                                              std::chrono::milliseconds timeout);

// Probes hosts 1 to 254 of the /24 around `local` (whatever the real mask), one thread each, all
// started before the first is joined, for 400 ms. The addresses that answered, sorted as texts.
// No address, or an IPv6 one, gives an empty list at once; so does a thread that cannot be
// started, once the threads already running have been joined.
std::vector<std::string> scan_subnet_for_printers(const std::optional<boost::asio::ip::address>& local);

// Called before each probe thread is started, with its host number; false makes that start fail
// as a refused thread would. Tests only.
void set_thread_start_hook_for_tests(std::function<bool(int host)> hook);

}  // namespace tarvenel::device
