#pragma once
// A request body read piece by piece, as a streamed route's handler is handed it, and the fault
// of a body that broke off. Nothing of the transport here.

#include <cstddef>
#include <span>
#include <stdexcept>

namespace tarvenel::store::http {

// The request body broke off or could not be read; the text describes the fault.
class BodyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A request body read piece by piece.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // Fills the front of `buffer` with the next bytes of the body and answers their count; 0 once
    // the body has ended. Throws BodyError when it breaks off, RefusedInput past the route's limit.
    virtual std::size_t read_some(std::span<char> buffer) = 0;
};

}  // namespace tarvenel::store::http
