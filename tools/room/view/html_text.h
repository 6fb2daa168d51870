// Text made safe to place in HTML: every character that could open markup, close an attribute
// value or start an entity is written as a character reference, so text from a document, a
// participant's name or any other peer shows as the characters it holds and never as markup.
// The output is valid UTF-8 whatever the input: a byte that does not start a well-formed
// sequence becomes U+FFFD, and so do C0 control characters other than tab and line feed (HTML
// does not allow them as text).
#pragma once

#include <string>
#include <string_view>

namespace quern::room::view {

// Appends `text` escaped, for character data or a double- or single-quoted attribute value.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

}  // namespace quern::room::view
