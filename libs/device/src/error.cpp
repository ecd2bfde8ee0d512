/*
 * Words a device failure as one sentence, which carries the detail just for the two kinds that
 * have one.
 */
#include "tarvenel/device/error.hpp"

#include <fmt/format.h>

namespace tarvenel::device {

std::string DeviceError::text() const {
    switch (kind) {
        case Kind::NotConnected:
            return fmt::format("device {} is not connected", device);
        case Kind::NotReady:
            return fmt::format("device {} is not ready: {}", device, detail);
        case Kind::TimedOut:
            return fmt::format("device {} timed out", device);
        // Handled after the switch, so that the function ends in a return.
        case Kind::Reported:
            break;
    }
    return fmt::format("device {} reported: {}", device, detail);
}

}  // namespace tarvenel::device
