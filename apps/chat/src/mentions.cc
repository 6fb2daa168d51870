/*
 * Finds @-mentions of known people in UTF-8 text and reports each as a byte span. Candidates are
 * ordered longest name first, and text and names are lower-cased together when that keeps byte
 * lengths. The scan then walks code points; at each "@" that begins the text or follows white
 * space, it tries the names in that order and takes the first one not followed by a word
 * character.
 */
#include "apps/chat/src/mentions.h"

#include <algorithm>
#include <optional>

#include "runtime/util/unicode.h"

namespace quern::chat {
namespace {

// Word characters are ASCII letters and digits plus whatever the unicode helper counts as a letter
// or digit, so "@Ann" does not match inside "@Anna".
bool is_word_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || unicode::is_letter_or_digit(c);
}

// Decodes the whole string to get its last code point and gives U'\0' for an empty one; only
// non-empty names reach it.
char32_t last_char(std::string_view text) {
  std::u32string chars = unicode::decode(text);
  return chars.empty() ? U'\0' : chars.back();
}

}  // namespace

std::vector<Mention> find_mentions(std::string_view text, std::span<const MentionCandidate> people) {
  // Longest names first; people of equal length keep their order.
  std::vector<const MentionCandidate*> order;
  order.reserve(people.size());
  for (const MentionCandidate& p : people) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const MentionCandidate* a, const MentionCandidate* b) {
    return a->name.size() > b->name.size();
  });

  const std::string lowered = unicode::to_lower(text);
  // Folding is used only when lower-casing keeps the byte length, so offsets found in hay are
  // valid offsets into text.
  const bool fold = lowered.size() == text.size();
  const std::string_view hay = fold ? std::string_view(lowered) : text;
  struct Name {
    const MentionCandidate* person;
    std::string text;
  };
  std::vector<Name> names;
  for (const MentionCandidate* p : order) {
    if (p->name.empty()) continue;
    std::string name = fold ? unicode::to_lower(p->name) : p->name;
    if (name.size() != p->name.size()) continue;
    names.push_back({p, std::move(name)});
  }

  std::vector<Mention> out;
  bool after_space = true;  // the start of the text counts as after white space
  std::size_t pos = 0;
  while (pos < hay.size()) {
    const std::size_t at = pos;
    const char32_t c = unicode::next_char(hay, pos);
    if (c == U'@' && after_space) {
      const std::string_view rest = hay.substr(pos);
      const Name* match = nullptr;
      for (const Name& name : names) {
        if (!rest.starts_with(name.text)) continue;
        std::size_t end = name.text.size();
        if (end < rest.size() && is_word_char(unicode::next_char(rest, end))) continue;
        match = &name;
        break;
      }
      if (match != nullptr) {
        // Example: in "hi @Ann Lee!" with "Ann" and "Ann Lee", the longer name is tried first and
        // matches, giving start 3 and len 8, which includes the "@".
        out.push_back(Mention{match->person->id, at, match->text.size() + 1, match->person->agent});
        pos += match->text.size();
        // The scan skips past the matched name, so only a name ending in white space lets an "@"
        // right after it count.
        after_space = unicode::is_white_space(last_char(match->text));
        continue;
      }
    }
    after_space = unicode::is_white_space(c);
  }
  return out;
}

}  // namespace quern::chat
