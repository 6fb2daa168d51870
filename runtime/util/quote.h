// Quoting texts for people and logs: the text in double quotes with `"`, `\`, and control
// characters escaped (`\n`, `\r`, `\t`, `\0`, other C0 and C1 controls and the bidirectional
// formatting characters as `\u{1b}`, `\u{85}`, `\u{202e}`; a byte that is not UTF-8 as `\x9b`).
// What is quoted can then neither break a line nor reorder or restyle what a terminal shows.
// Used wherever an id or a value is embedded in a message ("named \"x#y\", which no listing ...
// returned") and for every text field of a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quern {

std::string quote_escaped(std::string_view text);

// Whether the text is UTF-8 in which quoting escapes nothing but `"` and `\`: no control
// characters, no bidirectional formatting characters, no stray bytes. For names that are shown
// as they are.
bool is_plain_text(std::string_view text);

// `text` when it has at most `max_bytes` bytes; otherwise as much of its start as fits with
// "…" after it in `max_bytes` bytes, cut between characters. For showing untrusted text in
// bounded room; `max_bytes` is at least 3.
std::string cut_text(std::string_view text, std::size_t max_bytes);

}  // namespace quern
