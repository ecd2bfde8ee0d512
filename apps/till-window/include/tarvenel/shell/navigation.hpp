#pragma once
// Where an address the page asks for is opened: the till's own pages in the window, an https
// address (the Google sign-in) in the system browser, a file the page made itself (a backup it
// fetched) through the save dialog, nothing else anywhere. No window toolkit here.

#include <string>
#include <string_view>

namespace tarvenel::shell {

enum class Destination {
    window,   // the till's own scheme and origin: the view follows it
    browser,  // handed to the system browser; the view stays where it is
    save,     // a blob of the till's own origin: saved through the save dialog, never shown
    refused,  // neither: not followed, logged
};

// True for a URI on the till's own scheme and origin.
bool is_own_uri(std::string_view uri);

Destination destination_of(std::string_view uri);

// The name a file the page hands over is offered under in the save dialog: the page's name
// for it without any folder part, never empty.
std::string offered_file_name(std::string_view suggested);

}  // namespace tarvenel::shell
