#pragma once
// What the window tests share: turning the main loop until something happens, running script in
// the page, real key presses, and starting the real till program with an environment of its own.

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "till_program.hpp"

namespace tarvenel::shell {

using namespace std::chrono_literals;

// Every wait below but spin_for is a quiet machine's, stretched on a busy one (tests/support/waits.hpp).

// Turns the main loop until `done` or the timeout; false on the timeout.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);
void spin_for(std::chrono::milliseconds span);

// Runs `body` as an async function in the page; its result as JSON text, or the error's text
// prefixed with "error: ".
std::string page_eval(WebKitWebView* view, const std::string& body);

// A key pressed and released on the window, through GTK's own event path as the keyboard's are.
bool press_key(GtkWindow* window, guint keyval);

// The real till program, its standard output and error going to `output`.
struct Program {
    pid_t pid = -1;
    std::filesystem::path output;
};

// Starts build/bin/tarvenel-till with the data folder, announcing off, and the further variables
// given (they replace the inherited ones of the same names).
Program start_program(const std::filesystem::path& data_dir, const std::filesystem::path& output,
                      const std::map<std::string, std::string>& env = {});

// The exit status, or none when the program still runs after `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);

// Waits for a text in the program's output; false when the program ended or the time passed.
bool wait_output(const Program& program, const std::string& text, std::chrono::milliseconds timeout = 60s);

}  // namespace tarvenel::shell
