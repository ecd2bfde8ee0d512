#pragma once
// The two ways a finished ESC/POS stream reaches a printer: a raw TCP connection (port 9100
// unless the address names one) and a raw job to a printer queue of this machine. Both send the
// whole buffer and never read a reply: success means handed over, not printed.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvenel/device/error.hpp"

namespace tarvenel::device {

// Blocks for at most about 2 s to connect and 2 s for each stalled send. No error means success.
std::optional<DeviceError> print_raw_network(std::string_view address, std::span<const std::uint8_t> bytes);

// `Reported` for "receipt-printer at {socket_address}" with the system's description of `err`.
DeviceError reported_io_error(std::string_view socket_address, int err);

// A raw job to the named queue of the print system (the scheduler that `cupsServer()` names).
// Success means the scheduler accepted the whole job. The name only ever goes to the print
// system's library as a queue name. Gives up once the deadline has passed.
std::optional<DeviceError> print_raw_installed(const std::optional<std::string>& name,
                                               std::span<const std::uint8_t> bytes);

// The overall deadline of one job to the print system; tests shorten it.
void set_installed_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline);

}  // namespace tarvenel::device
