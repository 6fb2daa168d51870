// Instructions carried out end to end: the real agent in a real room with the scripted word
// processor holding a seeded document, run with --once, --no-model and --pace-ms 0. Each case
// is the document before, the request, and the document after as the word processor's markdown
// export; the agent's log says whether a run was recorded and with how many steps.
#include <gtest/gtest.h>

#include <optional>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

AgentRun carry_out(const std::string& before) {
  Room room;
  Child writer = room.writer(before, {"--print-final", "--no-stdin"});
  return run_agent_once(room, writer, {"--await-document-ms", "10000", "--no-model", "--once", "--pace-ms", "0"});
}

// A million lower-case letters in no pattern, as a paste of text would be.
std::string pasted_text() {
  std::string out(1'000'000, 'a');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return out;
}

TEST(CarryingOut, InstructionsChangeTheDocumentAndAnswerInIt) {
  const std::string paste = pasted_text();
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    std::optional<std::size_t> run_steps;  // nothing: no run is recorded
  };
  const std::vector<Case> cases{
      {"the bullets become a 3 x 2 table; bullets and instruction are gone",
       "# Team\n\n- Name: Ada\n- Role - Lead\n- Tea\n\nClaude: turn the bullets into a table\n",
       "# Team\n\n| Name | Ada |\n| --- | --- |\n| Role | Lead |\n| Tea | |\n", 8},
      {"a blank paragraph between the bullets and the instruction is passed over",
       "- one, two\n- three\n\n\n\nClaude: turn the bullets into a table\n",
       "| one | two |\n| --- | --- |\n| three | |\n", 6},
      {"the same recipe twice in one decision is carried out once",
       "- a\n- b\n\nClaude: turn the bullets into a table, and then turn the bullets into a table\n",
       "| a |\n| --- |\n| b |\n", 5},
      {"an unmatched first clause refuses the whole sequence",
       "- a\n- b\n\nClaude: make it purple and turn the bullets into a table\n",
       "- a\n- b\n\nClaude: I can't \"make it purple\", so I haven't done any of it.\n", std::nullopt},
      {"a step failing part-way leaves the earlier edits and answers",
       "- a\n- b\n\nClaude: turn the bullets into a table, and then add a caption\n",
       "| a |\n| --- |\n| b |\n\nClaude: there is no image in this document to caption.\n", 4},
      {"a short label followed by a longer sentence becomes a section heading",
       "Launch plan\n\nGoals:\n\nShip the agent to the team this week, with its tests.\n\nRisks.\n\nNone that we "
       "know of yet, but we will look again.\n\nClaude: give this rough draft its structure\n",
       "# Launch plan\n\n## Goals:\n\nShip the agent to the team this week, with its tests.\n\nRisks.\n\nNone that we "
       "know of yet, but we will look again.\n",
       3},
      {"the heading recipe with nothing above it still counts as carried out",
       "Claude: give this rough draft its structure\n", "", 1},
      {"a request that shares only a common word with a recipe does not choose it",
       "Results\n\n![chart](chart.png)\n\nClaude: add a comment\n",
       "Results\n\n![chart](chart.png)\n\nClaude: I can't \"add a comment\", so I haven't done any of it.\n",
       std::nullopt},
      {"offers tied under one label are told apart by what they act on",
       "# Launch plan\n\nShip it.\n\nClaude: align centre\n",
       "# Launch plan\n\nShip it.\n\nClaude: I can't \"align centre \u2014 that could mean align centre (document) or "
       "align centre (launch plan). Which one?\", so I haven't done any of it.\n",
       std::nullopt},
      {"a pasted request is quoted up to a readable length, so the answer can be written", "Claude: " + paste + "\n",
       "Claude: I can't \"" + paste.substr(0, 200) + "\u2026\", so I haven't done any of it.\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentRun out = carry_out(c.before);
    // The log and the document are shown in part: a pasted request is a million characters.
    const std::string log = out.log.substr(0, 4000);
    EXPECT_EQ(out.status, 0) << log;
    EXPECT_TRUE(out.markdown == c.after) << "got:\n"
                                         << out.markdown.substr(0, 2000) << "\nwant:\n"
                                         << c.after.substr(0, 2000) << "\n"
                                         << log;
    if (c.run_steps) {
      EXPECT_NE(out.log.find("recorded the run run=\"agent-run:"), std::string::npos) << log;
      EXPECT_NE(out.log.find("steps=" + std::to_string(*c.run_steps) + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(out.log.find("recorded the run"), std::string::npos) << log;
    }
    EXPECT_EQ(out.log.find("Error"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace quern::test
