// Mentions in a posted text: who is mentioned, where, and which "@" never counts.
#include "apps/chat/src/mentions.h"

#include <gtest/gtest.h>

namespace quern::chat {
namespace {

TEST(ChatMentions, LongestNameAtAStartOrAfterWhiteSpace) {
  // The candidates include an empty name, multi-byte names, a name whose lower-case form changes
  // length, and a name with a digit, so the cases can exercise case folding and the boundaries
  // around each name.
  const std::vector<MentionCandidate> people = {{"u1", "Ann", false}, {"u2", "Ann Lee", false}, {"u3", "Claude", true},
                                                {"u4", "", false},    {"u5", "Zoë", false},     {"u6", "İlkay", false},
                                                {"u7", "K9", false}};
  struct Case {
    std::string why, text;
    std::vector<Mention> want;
  };
  for (const Case& c : std::vector<Case>{
           {"the longer name wins and case does not matter", "hi @ann lee", {{"u2", 3, 8, false}}},
           {"a shorter name when the longer does not follow", "@Ann!", {{"u1", 0, 4, false}}},
           {"the name ends the text", "ping @Claude", {{"u3", 5, 7, true}}},
           {"after a letter", "mail@Ann", {}},
           {"after an opening parenthesis", "(@Ann)", {}},
           {"followed by a letter", "@Anna", {}},
           {"followed by a digit", "@Ann2", {}},
           {"followed by a non-ASCII letter", "@Annä", {}},
           {"after a non-ASCII blank", "hi\u00a0@Ann", {{"u1", 4, 4, false}}},
           {"several, scanning on after each",
            "@Ann @Claude,@Ann\t@Claude",
            {{"u1", 0, 4, false}, {"u3", 5, 7, true}, {"u3", 18, 7, true}}},
           {"a lone at sign, and an empty name never matches", "@ @", {}},
           {"multi-byte names count bytes", "é @zoë ok", {{"u5", 3, 5, false}}},
           // Lower-casing "İ" makes the text longer: matching is then exact, so "ann" is not Ann.
           {"case-sensitive when lower-casing changes the length", "İ @Ann @ann", {{"u1", 3, 4, false}}},
           {"a name that changes length is skipped when folding", "@ilkay @ILKAY", {}},
           {"a digit name", "@k9 go", {{"u7", 0, 3, false}}},
       }) {
    // The whole vector is compared, so the mentions must come in text order, and a spurious extra
    // match also fails.
    EXPECT_EQ(find_mentions(c.text, people), c.want) << c.why;
  }
}

}  // namespace
}  // namespace quern::chat
