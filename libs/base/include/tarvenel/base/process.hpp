#pragma once
// Child processes: a program run with a fixed argument vector, never through a shell, its
// standard output and error collected, within a time limit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvenel::process {

// The account a child runs as when the process is root (server programs refuse root).
struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

struct Outcome {
    std::optional<std::string> start_error;  // the program could not be started
    bool timed_out = false;
    bool stopped = false;  // killed because `stop_when` said so
    int exit_code = -1;    // -1 when it ended by a signal
    std::string output;    // standard output and standard error together
};

// Runs `program` with `args`. The child gets a clean signal state, /dev/null as its input and
// none of our descriptors (an inherited listener or lock would outlive us in it); as `user` it
// works from "/", which that user can always read. Past the timeout the child is killed.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::optional<Identity>& user = std::nullopt);

// Asked a few times a second while the child runs; true kills it (its caller has given up on it).
using StopWhen = std::function<bool()>;

// The same with "NAME=value" entries added to (or replacing those of) our own environment. A
// program given by a bare name is looked up on the search path.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::vector<std::string>& environment,
            const StopWhen& stop_when = {});

// A program that is to outlive the call, a server: it runs in a session of its own with /dev/null as
// its input, its output appended to `log` (made 0600, as `user` when given), none of our
// descriptors, and a first parent that ends at once, so that it is never our child to reap.
struct Detached {
    std::optional<std::string> start_error;  // the program could not be started
    pid_t pid = 0;
};
Detached spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& log, const std::optional<Identity>& user = std::nullopt);

}  // namespace tarvenel::process
