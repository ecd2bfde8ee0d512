#pragma once
// Work shared out over a few threads: a large shop's feed is built, and its tag made, while its
// tills wait.

#include <cstddef>
#include <exception>
#include <future>
#include <vector>

namespace tarvenel::store::catalogue {

// The threads for `units` of work: the cores this process may run on, at most four (the work is
// bound by memory more than by the cores), and fewer where a thread would get less than
// `units_each`, where it costs more than its share. One at least.
std::size_t share_threads(std::size_t units, std::size_t units_each);

// Where the k-th of `parts` equal shares of `size` things begins.
inline std::size_t share_begin(std::size_t size, std::size_t parts, std::size_t k) { return size * k / parts; }

// part(k) for every k below `parts`, at once, the last on the calling thread. The first failure
// of any is thrown once all have ended.
template <class Part>
void in_parallel(std::size_t parts, const Part& part) {
    std::vector<std::future<void>> others;
    others.reserve(parts);
    std::exception_ptr failed;
    try {
        for (std::size_t k = 0; k + 1 < parts; ++k) {
            others.push_back(std::async(std::launch::async, [&part, k] { part(k); }));
        }
        part(parts - 1);
    } catch (...) {
        failed = std::current_exception();
    }
    for (auto& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace tarvenel::store::catalogue
