#pragma once
// What the transport tests send and how they read a transport's outcome.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarvenel/device/error.hpp"

namespace tarvenel::device {

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string text_of(const std::optional<DeviceError>& e) { return e ? e->text() : "success"; }

}  // namespace tarvenel::device
