#pragma once
// One request between the server (which owns the connection) and the handler's Context. Nothing
// of Beast here: the server hands the body over as a BodySource.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.hpp"
#include "http/router.hpp"

namespace tarvenel::store::http {

// The body as the connection delivers it.
class BodySource : public BodyReader {
  public:
    // The declared length, when the request gave one.
    virtual std::optional<std::uint64_t> content_length() const = 0;
};

// Reads a body through a source and refuses it once it passes a limit.
class LimitedReader : public BodyReader {
  public:
    LimitedReader(BodySource& source, std::uint64_t limit) : source_(source), limit_(limit) {}
    std::size_t read_some(std::span<char> buffer) override;

  private:
    BodySource& source_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
};

namespace detail {

struct Exchange {
    const AppState& state;
    const Route& route;
    const Headers& headers;
    std::string_view query;
    const std::vector<std::pair<std::string_view, std::string_view>>& params;
    BodySource& source;
    std::optional<Session> session;

    std::optional<std::string> buffered;
    std::optional<LimitedReader> limited;
};

}  // namespace detail

// The plain-text answer of a body past the limit.
Refusal body_too_large();

}  // namespace tarvenel::store::http
