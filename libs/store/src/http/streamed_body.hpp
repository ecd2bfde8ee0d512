#pragma once
// The body of a streamed route (the backup upload), pulled by its handler piece by piece: each
// piece is read on the connection's strand straight into the handler's buffer while the handler's
// thread waits for it, without a limit on the whole. A transport file.

#include <cstddef>
#include <functional>
#include <span>

#include "http/body_reader.hpp"
#include "http/wire.hpp"

namespace tarvenel::store::http {

class StreamedBody final : public BodyReader {
  public:
    StreamedBody(Wire& wire, net::io_context& io) : wire_(wire), io_(io) {}

    // From the handler's thread, while the connection serves the handler's request (so lives).
    std::size_t read_some(std::span<char> buffer) override;

  private:
    struct Piece {
        error_code ec;
        std::size_t bytes = 0;
        bool done = false;
    };
    void read_piece(std::span<char> buffer, std::function<void(Piece)> done);

    Wire& wire_;
    net::io_context& io_;
};

}  // namespace tarvenel::store::http
