#pragma once
// The till's commands: the names the web page calls, the arguments each one takes, whether it
// runs on the window thread or as a task, and the dispatcher that decodes a call and sends its
// one reply. Nothing here knows the window toolkit: the shell hands in a WindowOps.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarvenel/till/shop.hpp"

namespace tarvenel::till {

// The application's version, as shell_info reports it.
std::string_view app_version();
// The first seven hexadecimal digits of the build's source revision ("0000000" when the build
// was not made from a git checkout).
std::string_view app_commit();

// A window operation that failed; the text goes to the page unchanged.
class WindowError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The calling window as the commands see it. Both may throw WindowError.
class WindowOps {
  public:
    virtual ~WindowOps() = default;
    virtual bool is_fullscreen() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
};

// What the shell supplies with every call, fixed once the set-up step has run.
struct CommandContext {
    StoreConnection connection;
    std::filesystem::path data_folder;
    std::shared_ptr<WindowOps> window;
};

// The one reply of a call: a JSON value, or an error text that the page's call fails with.
struct CommandReply {
    bool ok = true;
    std::string text;  // ok: the value as compact JSON text; otherwise the error text

    static CommandReply value(std::string json) { return {true, std::move(json)}; }
    static CommandReply null() { return {true, "null"}; }
    static CommandReply error(std::string text) { return {false, std::move(text)}; }
    friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Called exactly once per recognised call, from whichever thread finished the command.
using ReplyFn = std::function<void(CommandReply)>;

enum class RunsOn : uint8_t { window_thread, task };

enum class ArgType : uint8_t {
    string,
    u32,     // a JSON integer from 0 to 4294967295
    role,    // a role object by shop.json's reading rules
    object,  // any JSON object (read further by the command that owns it)
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;  // absent or null: no value
};

// The arguments of one call after the dispatcher checked them against the command's ArgSpecs:
// the accessors of the declared keys cannot fail.
class Args {
  public:
    explicit Args(const nlohmann::json& object) : object_(object) {}
    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    uint32_t u32(std::string_view key) const;
    Role role(std::string_view key) const;
    const nlohmann::json& value(std::string_view key) const;

  private:
    const nlohmann::json& object_;
};

using CommandHandler = CommandReply (*)(const CommandContext&, const Args&);

struct Command {
    std::string_view name;
    std::span<const ArgSpec> args;
    RunsOn runs_on;
    CommandHandler handler;
};

// Every command of the till, one row each.
std::span<const Command> command_table();

// Dispatches one call against `table`: false when no row has exactly that name (the reply is
// then not called); otherwise the arguments are decoded and the command runs, on this thread or
// as a task on the shared runtime, and `reply` is called once.
bool dispatch(std::span<const Command> table, std::shared_ptr<const CommandContext> context, std::string_view name,
              std::string_view args_json, ReplyFn reply);

// dispatch against command_table().
bool invoke_handler(std::shared_ptr<const CommandContext> context, std::string_view name, std::string_view args_json,
                    ReplyFn reply);

// The shell's answer to a name that is no command.
std::string command_not_found(std::string_view name);

// The store connection and the shell's facts as the page receives them (compact, keys in order).
std::string store_connection_json(const StoreConnection& connection);
std::string shell_info_json();

}  // namespace tarvenel::till
