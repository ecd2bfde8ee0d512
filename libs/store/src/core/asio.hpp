#pragma once
// The one place that includes Asio and Beast. Boost 1.74's awaitable.hpp uses std::exchange
// without including <utility>, which GCC 12 refuses.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "tarvenel/store/runtime.hpp"

namespace tarvenel::store {

struct Runtime::Inner {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> io_work{io.get_executor()};
    boost::asio::thread_pool blocking;
    boost::asio::thread_pool streams;
    boost::asio::thread_pool password_checks;
    std::vector<std::thread> io_threads;
    bool stopped = false;

    Inner(std::size_t blocking_threads, std::size_t stream_threads, std::size_t password_check_threads)
        : blocking(blocking_threads), streams(stream_threads), password_checks(password_check_threads) {}
};

}  // namespace tarvenel::store
