#pragma once

#include <string>
#include <string_view>

namespace tarvenel::text {

// The form in which search texts and stored names are compared: common Latin letters with marks
// become their plain letters (ß becomes ss, Æ and Œ become AE and OE), then the whole text is
// lower-cased by the Unicode rules. Letters outside the replacement table keep their marks
// (Ğ folds to ğ, not g); spaces and punctuation are kept and nothing is trimmed.
std::string fold_for_search(std::string_view text);

}  // namespace tarvenel::text
