#pragma once
// The head of an HTTP/1.1 request as the loopback fakes read it off the socket: the request line
// and the header lines, without the blank line that ends them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvenel/base/ascii.hpp"

namespace tarvenel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;  // wire order, names as sent

struct RequestHead {
    std::string method;
    std::string target;  // as on the request line
    HeaderList headers;
};

// False when the request line has no method and target.
inline bool parse_request_head(const std::string& head, RequestHead& out) {
    const std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return false;
    out.method = request_line.substr(0, sp1);
    out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        std::size_t next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        const std::string line = head.substr(at, next - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            out.headers.emplace_back(line.substr(0, colon), value);
        }
        at = next + 2;
    }
    return true;
}

// The first value of a header, names compared without regard to case.
inline std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (ascii::iequals(n, name)) return v;
    }
    return std::nullopt;
}

}  // namespace tarvenel::test
