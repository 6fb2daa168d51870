/*
 * Writes text into HTML one character at a time: an ASCII byte becomes a character reference,
 * stays as itself (tab, line feed, printable) or becomes U+FFFD. Any other byte starts a sequence
 * that unicode::next_char reads from `pos` and append_utf8 writes back.
 */
#include "tools/room/view/html_text.h"

#include "runtime/util/unicode.h"

namespace quern::room::view {

void append_escaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n': out += static_cast<char>(byte); break;
        default:
          // Other C0 controls and DEL become U+FFFD, the three UTF-8 bytes EF BF BD.
          if (byte < 0x20 || byte == 0x7f) {
            out += "\xEF\xBF\xBD";
          } else {
            out += static_cast<char>(byte);
          }
      }
      continue;
    }
    // next_char moves `pos` past what it read; the loop relies on that to make progress.
    unicode::append_utf8(out, unicode::next_char(text, pos));
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace quern::room::view
