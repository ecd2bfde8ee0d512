#pragma once
// Where an address the page asks for is opened: the till's own pages in the window, an https
// address (the Google sign-in) in the system browser, nothing else anywhere. No window toolkit
// here.

#include <string_view>

namespace tarvenel::shell {

enum class Destination {
    window,   // the till's own scheme and origin: the view follows it
    browser,  // handed to the system browser; the view stays where it is
    refused,  // neither: not followed, logged
};

// True for a URI on the till's own scheme and origin.
bool is_own_uri(std::string_view uri);

Destination destination_of(std::string_view uri);

}  // namespace tarvenel::shell
