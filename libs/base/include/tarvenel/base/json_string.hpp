#pragma once
// The one writer of a JSON string literal, for the places that write JSON text by hand (the
// till's catalogue feed, the fiscal gateway's invoice) instead of through nlohmann.

#include <string>
#include <string_view>

namespace tarvenel {

// Appends `text` as a JSON string literal, quotes included: \" \\ \b \f \n \r \t, the other
// controls as \u00xx (lower-case hex), everything else (DEL and non-ASCII included) raw.
void append_json_string(std::string& out, std::string_view text);
// How many bytes append_json_string writes for `text`.
std::size_t json_string_size(std::string_view text);

}  // namespace tarvenel
