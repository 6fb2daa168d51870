// Finding the people a posted message text mentions ("@Ann Lee"). Stateless.
//
// A mention is an "@" at the start of the text or right after a white-space character,
// followed by a person's name that is not itself followed by a letter or digit. Where several
// names match, the longest wins. Matching ignores case unless lower-casing would change the
// text's length in bytes (then it compares exactly); with case ignored, a person whose name
// changes length when lower-cased cannot be mentioned. A mention covers the "@" and the name,
// in bytes of the UTF-8 text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/records.h"

namespace quern::chat {

struct MentionCandidate {
  std::string id;
  std::string name;
  bool agent = false;
};

// In text order.
std::vector<Mention> find_mentions(std::string_view text, std::span<const MentionCandidate> people);

}  // namespace quern::chat
