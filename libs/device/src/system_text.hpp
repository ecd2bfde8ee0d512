#pragma once

#include <string>
#include <system_error>

namespace tarvenel::device {

// The system's text for an errno value, as the printer errors quote it.
inline std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace tarvenel::device
