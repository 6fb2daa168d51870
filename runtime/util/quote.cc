#include "runtime/util/quote.h"

#include <cstdio>

#include "runtime/util/unicode.h"

namespace quern {
namespace {

constexpr std::string_view kEllipsis = "…";

// C1 controls, and the characters that set the direction of what follows them or break a line
// where no line break is shown: a terminal obeys them, so they never leave quotes unescaped.
bool is_hidden_control(char32_t c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

void append_code(std::string& out, const char* form, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, value);
  out += buf;
}

}  // namespace

std::string quote_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const std::size_t start = pos;
      const char32_t ch = unicode::next_char(text, pos);
      if (ch == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") {
        append_code(out, "\\x%02x", c);  // not UTF-8: the byte itself
        pos = start + 1;
      } else if (is_hidden_control(ch)) {
        append_code(out, "\\u{%x}", static_cast<unsigned>(ch));
      } else {
        out.append(text.substr(start, pos - start));
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_code(out, "\\u{%x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

bool is_plain_text(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = unicode::next_char(text, pos);
    if (c < 0x20 || c == 0x7f || is_hidden_control(c)) return false;
  }
  return true;
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  // Back up to the start of a character (at most three continuation bytes).
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

}  // namespace quern
