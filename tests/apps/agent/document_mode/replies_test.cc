// The replies the agent writes over an instruction paragraph: their forms, and that what they
// quote stays readable however long the request was.
#include "apps/agent/src/document_mode/replies.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/word-processor/src/rules.h"
#include "runtime/util/unicode.h"

namespace quern::agent {
namespace {

// Each reply form is checked against the same bound, kMaxQuotedChars, followed by an ellipsis when
// cut, and checked to fit the word processor's text limit even for a million-character paste.
TEST(Replies, QuoteWhatTheyCouldNotDoUpToAReadableLength) {
  const std::string paste(1'000'000, 'x');
  const std::string cut = std::string(kMaxQuotedChars, 'x') + "\u2026";
  std::string accented;
  // "é" takes two bytes in UTF-8, so one character past the bound shows that cutting counts
  // characters: first_chars keeps kMaxQuotedChars of them, not that many bytes.
  for (std::size_t i = 0; i < kMaxQuotedChars + 1; ++i) accented += "\u00e9";
  struct Case {
    std::string name, got, want;
  };
  for (const Case& c : std::vector<Case>{
           {"a short request is quoted whole", refusal_reply("Claude", "make it purple"),
            "Claude: I can't \"make it purple\", so I haven't done any of it."},
           {"a pasted request is cut", refusal_reply("Claude", paste),
            "Claude: I can't \"" + cut + "\", so I haven't done any of it."},
           {"the unresolved form too", unresolved_reply("Claude", paste), "Claude: I can't \"" + cut + "\"."},
           {"a reason from a peer too", step_failure_reply("Claude", paste), "Claude: I couldn't do that - " + cut},
           {"an error too", error_reply("Claude", paste), "Claude: " + cut},
           {"exactly the bound is whole", unresolved_reply("Claude", std::string(kMaxQuotedChars, 'x')),
            "Claude: I can't \"" + std::string(kMaxQuotedChars, 'x') + "\"."},
           {"cut by characters", unresolved_reply("Claude", accented),
            "Claude: I can't \"" + std::string(unicode::first_chars(accented, kMaxQuotedChars)) + "\u2026\"."},
       }) {
    EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_TRUE(word_processor::within_text_limit(c.got)) << c.name;
  }
}

}  // namespace
}  // namespace quern::agent
