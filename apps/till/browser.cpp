/*
 * Hands an https address to an opener program and reports the outcome: nothing on success,
 * otherwise a sentence saying why it failed.
 */
#include "tarvenel/till/browser.hpp"

#include <fmt/format.h>

#include "tarvenel/base/process.hpp"

namespace tarvenel::till {

std::optional<std::string> open_in_browser(std::string_view url, const std::filesystem::path& opener) {
    bool plain = url.starts_with("https://") && url.size() > 8;
    for (const char c : url) {
        // A plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and be
        // refused as a control character.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) plain = false;
    }
    if (!plain) return "only https:// addresses are opened in the browser";
    const auto outcome = process::run(opener, {std::string(url)}, std::chrono::seconds(30), std::vector<std::string>{});
    if (outcome.start_error) return fmt::format("the browser could not be started: {}", *outcome.start_error);
    if (outcome.timed_out || outcome.exit_code != 0) return "the browser could not be started";
    return std::nullopt;
}

}  // namespace tarvenel::till
