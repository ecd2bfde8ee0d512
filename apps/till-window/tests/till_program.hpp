#pragma once
// The real till program started as a person starts it, with an environment of its own: for the
// window tests and the launch benchmark.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace tarvenel::shell {

// Starts `program` on `data_dir` with announcing off and the further variables given (they replace
// the inherited ones of the same names), its standard output and error appended to `output`. The
// child's pid, or -1 when it could not be started.
pid_t spawn_till(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                 const std::filesystem::path& output, const std::map<std::string, std::string>& env = {});

// A file's whole text (the program's output so far); empty when it cannot be read.
std::string read_text(const std::filesystem::path& p);

}  // namespace tarvenel::shell
