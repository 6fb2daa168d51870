// Which paragraph is addressed to the agent, and what it asks.
#include "apps/agent/src/room/instruction.h"

#include <gtest/gtest.h>

namespace quern::agent {
namespace {

// Matching needs the name at the very start, in any case, followed at once by a colon. Unicode
// white space around it is skipped. A space before the colon, a longer name or a leading word
// gives no match.
TEST(AddressedRequest, TakesOnlyTheAgentsNameAndColonAtTheStart) {
  struct Case {
    std::string_view text, name;
    std::optional<std::string_view> want;
  };
  for (const auto& c : {
           Case{"Claude: Turn the bullets into a table", "Claude", "Turn the bullets into a table"},
           Case{"  claude:turn the bullets into a table", "Claude", "turn the bullets into a table"},
           // The name matches in any case; the request keeps the person's, quoted words and all.
           Case{"Claude: Add A Caption", "Claude", "Add A Caption"},
           Case{"CLAUDE: post \"Ship It\" in #General", "Claude", "post \"Ship It\" in #General"},
           Case{"\u00a0\u2003Claude:\tdo it \u3000", "Claude", "do it"},  // Unicode white space both ends
           Case{"CLAUDE:   ", "Claude", ""},
           Case{"Claude : make a table", "Claude", std::nullopt},
           Case{"Hey Claude: make a table", "Claude", std::nullopt},
           Case{"Claudette: make a table", "Claude", std::nullopt},
           Case{"Claude make a table", "Claude", std::nullopt},
           Case{"", "Claude", std::nullopt},
           Case{"ADA: do it", "Ada", "do it"},
           Case{"Claude: do it", "Ada", std::nullopt},
           Case{"ÉLODIE: Écris-le", "Élodie", "Écris-le"},
           // Lower-casing that changes a character's length: the request starts after the name all
           // the same.
           Case{"\u0130BO: Say \"Hi\"", "\u0130bo", "Say \"Hi\""},
           Case{"\u0130bo: go", "i\u0307bo", "go"},
           Case{"\u03a3\u0391\u03a3: \u039d\u0391\u0399", "\u03a3\u0391\u03a3", "\u039d\u0391\u0399"},  // a final sigma
           Case{"\u0130bo go", "\u0130bo", std::nullopt},
       }) {
    // An empty optional means no request, while an empty string means the agent was addressed with
    // nothing after the colon.
    EXPECT_EQ(addressed_request(c.text, c.name), c.want) << c.text << " / " << c.name;
  }
}

// Builds a block with the given id, kind and text, and empty values for the rest.
folio::model::Block block(std::string id, std::string kind, std::string text) {
  return folio::model::Block{std::move(id), std::move(kind), std::move(text), {}, {}};
}

TEST(FindInstruction, IsTheFirstAddressedParagraphOnly) {
  struct Case {
    std::string_view name;
    std::vector<folio::model::Block> blocks;
    std::optional<Instruction> want;
  };
  // Only the exact kind "paragraph" counts, so "Paragraph" is skipped. The index counts every
  // block, headings included: p2 is at index 2. Later addressed paragraphs are ignored.
  const std::vector<Case> cases = {
      {"an empty body", {}, std::nullopt},
      {"headings, list items, cells and images never carry one",
       {block("h", "heading", "Claude: do it"), block("l", "list_item", "Claude: do it"),
        block("c", "cell", "Claude: do it"), block("i", "image", "Claude: do it"),
        block("q", "Paragraph", "Claude: do it")},
       std::nullopt},
      {"the first of two addressed paragraphs",
       {block("h", "heading", "Claude: not this"), block("p1", "paragraph", "intro"),
        block("p2", "paragraph", "Claude: First"), block("p3", "paragraph", "Claude: second")},
       Instruction{2, "p2", "First"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_instruction(c.blocks, "Claude"), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quern::agent
