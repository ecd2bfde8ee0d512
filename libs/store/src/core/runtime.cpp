#include <malloc.h>

#include <algorithm>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tarvenel::store {

namespace {

struct Periodic : std::enable_shared_from_this<Periodic> {
    boost::asio::steady_timer timer;
    std::chrono::milliseconds period;
    std::function<void()> work;
    Runtime::Inner* inner;

    Periodic(Runtime::Inner* in, std::chrono::milliseconds p, std::function<void()> w)
        : timer(in->io), period(p), work(std::move(w)), inner(in) {}

    void arm() {
        timer.expires_after(period);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            boost::asio::post(self->inner->blocking, [self] {
                self->work();
                self->arm();
            });
        });
    }
};

// Runs the io loop until it stops. Whatever a completion throws (a peer's input that the HTTP
// parser cannot hold, say) ends that connection's work, never the thread or the process.
void run_io(boost::asio::io_context& io) {
    while (true) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            log_error_line(std::string("an io task failed: ") + e.what());
        } catch (...) {
            log_error_line("an io task failed");
        }
    }
}

// Large answers (a till feed of tens of megabytes) are built on whichever request thread takes
// them. By default glibc gives each thread an arena of its own, hands freed memory back to the
// kernel as soon as 128 KB of it lie at an arena's top (an madvise that flushes the TLB of every
// core running the process), and maps large blocks afresh each time: every answer faulted its
// pages in again, and its frees cost as much as its work. The threads share two arenas that keep
// what they freed, so one answer's memory serves the next; blocks up to glibc's largest mapping
// threshold come from them.
void keep_freed_memory() {
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Before the pools' threads start, as a thread takes its arena at its first allocation.
std::unique_ptr<Runtime::Inner> make_inner(const Runtime::Options& options) {
    keep_freed_memory();
    return std::make_unique<Runtime::Inner>(options.blocking_threads, std::max<std::size_t>(options.stream_threads, 1),
                                            std::max<std::size_t>(options.password_check_threads, 1));
}

}  // namespace

Runtime& Runtime::shared() {
    // Never destroyed: detached tasks may still run while static objects are torn down.
    static Runtime* runtime = new Runtime(Options{});
    return *runtime;
}

Runtime::Runtime(Options options) : inner_(make_inner(options)) {
    for (std::size_t i = 0; i < options.io_threads; ++i) {
        inner_->io_threads.emplace_back([this] { run_io(inner_->io); });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn_blocking(std::function<void()> work) { boost::asio::post(inner_->blocking, std::move(work)); }

void Runtime::spawn_every(std::chrono::milliseconds period, std::function<void()> work) {
    std::make_shared<Periodic>(inner_.get(), period, std::move(work))->arm();
}

void Runtime::stop() {
    if (inner_->stopped) return;
    inner_->stopped = true;
    inner_->io_work.reset();
    inner_->io.stop();
    for (auto& t : inner_->io_threads) {
        if (t.joinable()) t.join();
    }
    inner_->blocking.stop();
    inner_->blocking.join();
    inner_->streams.stop();
    inner_->streams.join();
    inner_->password_checks.stop();
    inner_->password_checks.join();
}

}  // namespace tarvenel::store
