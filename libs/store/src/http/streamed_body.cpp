/*
 * Lets a blocking handler thread pull a request body through asynchronous reads. read_some posts
 * one read_piece at a time to the stream's executor and waits on a future that the read's callback
 * fulfils; a failed read surfaces there as BodyError. The handler has to run off the io threads,
 * since it blocks until they have done the read.
 */
#include "http/streamed_body.hpp"

#include <chrono>
#include <future>

namespace tarvenel::store::http {

namespace {

constexpr auto STREAM_TIMEOUT = std::chrono::seconds(60);  // for each piece of a streamed body

}  // namespace

std::size_t StreamedBody::read_some(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    while (true) {
        // The posted read refers to this promise on the stack and to the caller's buffer, so the
        // function may be left only once the result is in or the io context has stopped.
        std::promise<Piece> promise;
        auto future = promise.get_future();
        net::post(wire_.stream.get_executor(), [this, buffer, &promise] {
            read_piece(buffer, [&promise](Piece piece) { promise.set_value(piece); });
        });
        // The io threads may be gone when the process stops; do not wait for them for ever.
        while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            if (io_.stopped()) throw BodyError("the server is stopping");
        }
        const Piece piece = future.get();
        if (piece.ec) throw BodyError(describe_body_fault(piece.ec));
        // A read can consume chunk framing alone and yield no bytes; returning 0 then would look
        // like the end of the body, so it reads again.
        if (piece.bytes > 0 || piece.done) return piece.bytes;
    }
}

void StreamedBody::read_piece(std::span<char> buffer, std::function<void(Piece)> done) {
    if (wire_.parser->is_done()) {
        done({{}, 0, true});
        return;
    }
    if (wire_.continue_pending()) {
        wire_.send_continue([this, buffer, done = std::move(done)](error_code ec) mutable {
            if (ec) {
                done({ec, 0, false});
            } else {
                read_piece(buffer, std::move(done));
            }
        });
        return;
    }
    auto& body = wire_.parser->get().body();
    body.data = buffer.data();
    body.size = buffer.size();
    body.more = true;
    wire_.stream.expires_after(STREAM_TIMEOUT);
    bhttp::async_read_some(wire_.stream, wire_.buffer, *wire_.parser,
                           [this, buffer, done = std::move(done)](error_code ec, std::size_t) {
                               // need_buffer only says that the handler's buffer is full, which is
                               // a normal end of a piece.
                               if (ec == bhttp::error::need_buffer) ec = {};
                               wire_.stream.expires_never();  // the handler works on between pieces
                               // The parser lowers size to the space left: with 4096 offered and
                               // 1000 left, 3096 bytes arrived.
                               const std::size_t bytes = buffer.size() - wire_.parser->get().body().size;
                               done({ec, bytes, wire_.parser->is_done()});
                           });
}

}  // namespace tarvenel::store::http
