#pragma once
// The failure of a till device (receipt printer, cash drawer), as the interface receives it.

#include <string>

namespace tarvenel::device {

struct DeviceError {
    enum class Kind { NotConnected, NotReady, TimedOut, Reported };
    Kind kind;
    std::string device;
    std::string detail;  // NotReady and Reported only

    static DeviceError not_connected(std::string device) { return {Kind::NotConnected, std::move(device), {}}; }
    static DeviceError timed_out(std::string device) { return {Kind::TimedOut, std::move(device), {}}; }
    static DeviceError reported(std::string device, std::string detail) {
        return {Kind::Reported, std::move(device), std::move(detail)};
    }

    // "device {} is not connected", "device {} reported: {}", ...
    std::string text() const;
};

}  // namespace tarvenel::device
