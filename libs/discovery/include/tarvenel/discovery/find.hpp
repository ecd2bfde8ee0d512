#pragma once
// Finding the shops that announce themselves on the local network, and probing an address that
// the staff typed. Both run on an Asio executor and answer through a callback.

// clang-format off
#include <utility>
#include <boost/asio/any_io_executor.hpp>
// clang-format on

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvenel::discovery {

struct FoundShop {
    std::string name;
    std::string url;
    friend bool operator==(const FoundShop&, const FoundShop&) = default;
};

// The list as the page receives it: compact, keys "name" then "url".
std::string found_shops_json(const std::vector<FoundShop>& shops);

// Browses for shops for two seconds (waited on an Asio timer of `executor`, never blocking one of
// its threads) and then calls `done` once with what was found. Never fails: problems are logged
// and give an empty list.
void find_shops(boost::asio::any_io_executor executor, std::function<void(std::vector<FoundShop>)> done);

// The same on a private io_context of the calling thread, for callers that run blocking work.
std::vector<FoundShop> find_shops_now();

// Where a typed address points.
struct ProbeTarget {
    std::string host;
    uint16_t port;
    friend bool operator==(const ProbeTarget&, const ProbeTarget&) = default;
};
struct ProbeRefusal {
    std::string message;
    friend bool operator==(const ProbeRefusal&, const ProbeRefusal&) = default;
};

// The typed text read as an address, or the text for the staff when it cannot be.
std::variant<ProbeTarget, ProbeRefusal> probe_target(std::string_view typed);

// True once a TCP connection to the typed address opened within 3 seconds; the refusal's text
// when the text is no address.
using ProbeAnswer = std::variant<bool, ProbeRefusal>;
void probe_shop(boost::asio::any_io_executor executor, std::string typed, std::function<void(ProbeAnswer)> done);
ProbeAnswer probe_shop_now(std::string typed);

}  // namespace tarvenel::discovery
