#pragma once
// Child processes: a program run with a fixed argument vector, never through a shell, its
// standard output and error collected, within a time limit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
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
    int exit_code = -1;  // -1 when it ended by a signal
    std::string output;  // standard output and standard error together
};

// Runs `program` with `args`. The child gets a clean signal state, /dev/null as its input and
// none of our descriptors (an inherited listener or lock would outlive us in it); as `user` it
// works from "/", which that user can always read. Past the timeout the child is killed.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::optional<Identity>& user = std::nullopt);

// The same with "NAME=value" entries added to (or replacing those of) our own environment. A
// program given by a bare name is looked up on the search path.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            std::optional<std::chrono::seconds> timeout, const std::vector<std::string>& environment);

}  // namespace tarvenel::process
