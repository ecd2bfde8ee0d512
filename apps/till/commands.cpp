/*
 * Matches a command name to a row of a constant table, checks the JSON arguments against that row,
 * runs its handler and passes the reply to a callback. invoke_handler gives the table to dispatch,
 * which calls run_command either on the calling thread or in a task of the shared runtime.
 * Handlers read their arguments through Args, whose accessors rely on check_arguments having
 * passed. Bad arguments become an error reply, while an unknown name gets no reply, only a false
 * result.
 */
#include "tarvenel/till/commands.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "commands/printing.hpp"
#include "tarvenel/discovery/find.hpp"
#include "tarvenel/store/runtime.hpp"
#include "tarvenel/till/console.hpp"
#include "tarvenel/till/version.hpp"

namespace tarvenel::till {
namespace {

using nlohmann::json;

// A failed argument: the reason, for the invalid-arguments text.
struct BadArgument {
    // A view of the key in the ArgSpec, so it is valid only as long as the text that the spec
    // refers to.
    std::string_view key;
    std::string reason;
};

std::string invalid_arguments(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid arguments for command `{}`, key `{}`: {}", command, key, reason);
}

// Returns the reason for refusing the value, or nothing when it fits the type.
std::optional<std::string> check_value(ArgType type, const json& value) {
    switch (type) {
        case ArgType::string:
            if (!value.is_string()) return "expected a string";
            return std::nullopt;
        case ArgType::u32:
            // A number written with a fraction, such as 3.0, is parsed as floating point and
            // refused here even though its value is whole.
            if (!value.is_number_integer()) return "expected an unsigned 32-bit number";
            // The parser stores non-negative integers as unsigned and negative ones as signed, so
            // each kind needs its own test: 4294967295 passes, 4294967296 fails the first and -1
            // fails the second.
            if (value.is_number_unsigned() ? value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()
                                           : value.get<int64_t>() < 0) {
                return "the number is outside the range of an unsigned 32-bit number";
            }
            return std::nullopt;
        case ArgType::role:
            // The role is parsed here only to see that it can be; Args::role parses it again and
            // uses the result without a test.
            if (!value.is_object() || !parse_role(value.dump())) {
                return R"(expected a role: {"mode":"standalone"} or {"mode":"remote","url":"..."})";
            }
            return std::nullopt;
        case ArgType::object:
            if (!value.is_object()) return "expected an object";
            return std::nullopt;
    }
    return "unknown argument type";
}

// Stops at the first argument that fails, in the order of the specs. Keys that no spec names are
// ignored.
std::optional<BadArgument> check_arguments(std::span<const ArgSpec> specs, const json& args) {
    for (const auto& spec : specs) {
        auto found = args.find(spec.key);
        // An explicit null counts as a missing key: it is fine for an optional argument and an
        // error for a required one.
        const bool absent = found == args.end() || found->is_null();
        if (absent) {
            if (spec.optional) continue;
            return BadArgument{spec.key, fmt::format("the command misses the required key `{}`", spec.key)};
        }
        if (auto why = check_value(spec.type, *found)) return BadArgument{spec.key, std::move(*why)};
    }
    return std::nullopt;
}

// Decodes and runs one call; the reply is the command's or the decoding's.
CommandReply run_command(const Command& command, const CommandContext& context, std::string_view args_json) {
    // With exceptions switched off, malformed text yields a discarded value instead of a throw, so
    // it ends in the same error reply as valid JSON that is not an object.
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        return CommandReply::error(
            fmt::format("invalid arguments for command `{}`: the arguments are not a JSON object", command.name));
    }
    // For probe_shop with {"url":5} the reply is: invalid arguments for command `probe_shop`, key
    // `url`: expected a string.
    if (auto bad = check_arguments(command.args, args)) {
        return CommandReply::error(invalid_arguments(command.name, bad->key, bad->reason));
    }
    return command.handler(context, Args(args));
}

// ---- The shell's commands --------------------------------------------------------------------------

CommandReply log_event_command(const CommandContext&, const Args& args) {
    log_event(args.text("level"), args.text("event"), args.optional_text("detail"));
    return CommandReply::null();
}

CommandReply store_connection_command(const CommandContext& context, const Args&) {
    return CommandReply::value(store_connection_json(context.connection));
}

CommandReply shell_info_command(const CommandContext&, const Args&) { return CommandReply::value(shell_info_json()); }

CommandReply toggle_fullscreen_command(const CommandContext& context, const Args&) {
    if (!context.window) return CommandReply::error("there is no window to switch");
    try {
        // The reply is the state just asked for, as JSON text, and not a second reading of the
        // window.
        const bool next = !context.window->is_fullscreen();
        context.window->set_fullscreen(next);
        return CommandReply::value(next ? "true" : "false");
    } catch (const WindowError& e) {
        return CommandReply::error(e.what());
    }
}

CommandReply shop_role_command(const CommandContext& context, const Args&) {
    return CommandReply::value(role_json(load_role(context.data_folder), false));
}

CommandReply set_shop_role_command(const CommandContext& context, const Args& args) {
    if (auto error = save_role(context.data_folder, args.role("role"))) {
        return CommandReply::error(fmt::format("The setting could not be saved: {}", error->message()));
    }
    return CommandReply::null();
}

// Both run as tasks on the blocking pool: the search waits its two seconds on a timer of its own
// io_context there, the probe its three seconds at most.
CommandReply find_shops_command(const CommandContext&, const Args&) {
    return CommandReply::value(discovery::found_shops_json(discovery::find_shops_now()));
}

CommandReply probe_shop_command(const CommandContext&, const Args& args) {
    auto answer = discovery::probe_shop_now(args.text("url"));
    // The probe gives either a refusal, whose message becomes the error reply, or a bool. A false
    // answer is therefore still a successful reply.
    if (auto* refusal = std::get_if<discovery::ProbeRefusal>(&answer)) return CommandReply::error(refusal->message);
    return CommandReply::value(std::get<bool>(answer) ? "true" : "false");
}

// ---- The table -------------------------------------------------------------------------------------

constexpr std::span<const ArgSpec> NONE{};
// A third field of true makes the key optional, which is why the handler reads detail with
// optional_text.
constexpr ArgSpec LOG_EVENT_ARGS[] = {
    {"level", ArgType::string}, {"event", ArgType::string}, {"detail", ArgType::string, true}};
constexpr ArgSpec SET_SHOP_ROLE_ARGS[] = {{"role", ArgType::role}};
constexpr ArgSpec PROBE_SHOP_ARGS[] = {{"url", ArgType::string}};
constexpr ArgSpec SET_PRINTER_SETTINGS_ARGS[] = {{"settings", ArgType::object}};
constexpr ArgSpec PRINT_RECEIPT_ARGS[] = {
    {"widthDots", ArgType::u32}, {"rows", ArgType::u32}, {"bits", ArgType::string}};
constexpr ArgSpec TEST_PRINT_ARGS[] = {{"address", ArgType::string, true}};

// Each row holds the name, the argument specs, where the handler runs and the handler. A key that
// a handler reads must be in its specs with the matching type, since the accessors of Args do not
// test for it. Rows marked window_thread run inside dispatch and hold up its caller until they
// finish.
constexpr Command COMMANDS[] = {
    {"log_event", LOG_EVENT_ARGS, RunsOn::window_thread, log_event_command},
    {"store_connection", NONE, RunsOn::window_thread, store_connection_command},
    {"shell_info", NONE, RunsOn::window_thread, shell_info_command},
    {"toggle_fullscreen", NONE, RunsOn::task, toggle_fullscreen_command},
    {"shop_role", NONE, RunsOn::window_thread, shop_role_command},
    {"set_shop_role", SET_SHOP_ROLE_ARGS, RunsOn::window_thread, set_shop_role_command},
    {"printer_settings", NONE, RunsOn::window_thread, commands::printer_settings_command},
    {"set_printer_settings", SET_PRINTER_SETTINGS_ARGS, RunsOn::window_thread, commands::set_printer_settings_command},
    {"print_receipt", PRINT_RECEIPT_ARGS, RunsOn::task, commands::print_receipt_command},
    {"test_print", TEST_PRINT_ARGS, RunsOn::task, commands::test_print_command},
    {"open_cash_drawer", NONE, RunsOn::window_thread, commands::open_cash_drawer_command},
    {"installed_printers", NONE, RunsOn::task, commands::installed_printers_command},
    {"scan_printers", NONE, RunsOn::task, commands::scan_printers_command},
    {"find_shops", NONE, RunsOn::task, find_shops_command},
    {"probe_shop", PROBE_SHOP_ARGS, RunsOn::task, probe_shop_command},
};

}  // namespace

std::string_view app_version() { return TARVENEL_VERSION; }
std::string_view app_commit() { return TARVENEL_COMMIT; }

// Needs a key declared as a required string: the search result is not compared with end() before
// it is used.
std::string Args::text(std::string_view key) const { return object_.find(key)->get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
    auto found = object_.find(key);
    // Follows the rule of check_arguments that null and missing mean the same.
    if (found == object_.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// The range was tested by check_value; get itself would convert a larger number without complaint.
uint32_t Args::u32(std::string_view key) const { return object_.find(key)->get<uint32_t>(); }

Role Args::role(std::string_view key) const { return *parse_role(object_.find(key)->dump()); }

const json& Args::value(std::string_view key) const { return *object_.find(key); }

std::span<const Command> command_table() { return COMMANDS; }

// Returns false, without calling reply, when the table has no such name. True means only that the
// command was found: reply has already run for a window_thread row, but for a task it may run
// later and on another thread.
bool dispatch(std::span<const Command> table, std::shared_ptr<const CommandContext> context, std::string_view name,
              std::string_view args_json, ReplyFn reply) {
    const Command* command = nullptr;
    for (const auto& row : table) {
        if (row.name.size() == name.size() && row.name == name) {
            command = &row;
            break;
        }
    }
    if (!command) return false;
    if (command->runs_on == RunsOn::window_thread) {
        reply(run_command(*command, *context, args_json));
        return true;
    }
    // The task can outlive this call, so it takes its own copy of the argument text and a share in
    // the context. The command is captured as a bare pointer into the table, so the table passed
    // in must outlive the task; the constant one does.
    store::Runtime::shared().spawn_blocking(
        [command, context = std::move(context), args = std::string(args_json), reply = std::move(reply)] {
            reply(run_command(*command, *context, args));
        });
    return true;
}

bool invoke_handler(std::shared_ptr<const CommandContext> context, std::string_view name, std::string_view args_json,
                    ReplyFn reply) {
    return dispatch(command_table(), std::move(context), name, args_json, std::move(reply));
}

std::string command_not_found(std::string_view name) { return fmt::format("command `{}` not found", name); }

std::string store_connection_json(const StoreConnection& connection) {
    nlohmann::ordered_json doc;
    doc["url"] = connection.url;
    doc["standalone"] = connection.standalone;
    // A missing error or warning is written as null, so the key is present either way.
    doc["error"] = connection.error ? nlohmann::ordered_json(*connection.error) : nlohmann::ordered_json(nullptr);
    doc["warning"] = connection.warning ? nlohmann::ordered_json(*connection.warning) : nlohmann::ordered_json(nullptr);
    // Invalid UTF-8 in one of the texts is written as the replacement character; the default
    // handler would throw instead.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string shell_info_json() {
    nlohmann::ordered_json doc;
    // The machine the till runs on.
    doc["platform"] = "linux";
    doc["owns_function_keys"] = true;
    doc["version"] = app_version();
    doc["commit"] = app_commit();
    return doc.dump();
}

}  // namespace tarvenel::till
