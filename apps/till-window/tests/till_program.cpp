/*
 * Starts a child process with a merged environment and sends its output to a file that read_text
 * can read while the child runs. The caller owns the returned pid and has to wait for it.
 */
#include "till_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarvenel::shell {

pid_t spawn_till(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                 const std::filesystem::path& output, const std::map<std::string, std::string>& env) {
    // A standalone till would announce its shop on the machine's network.
    std::map<std::string, std::string> vars{{"TARVENEL_ANNOUNCE", "0"}};
    for (const auto& [name, value] : env) vars[name] = value;
    // Set after the caller's variables, so the data_dir argument wins over an entry of that name.
    vars["TARVENEL_DATA_DIR"] = data_dir.string();
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Inherited entries that are about to be replaced are left out, so no name appears twice.
        if (!vars.count(std::string(entry.substr(0, entry.find('='))))) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into the strings of entries, which must not change from here until the
    // spawn.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order: standard output has to be the file before it is duplicated.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarvenel::shell
