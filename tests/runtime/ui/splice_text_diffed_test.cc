// Replacing a text object's content by a diff: the object ends up holding exactly the new text,
// the characters common to both texts at the start and the end are the same characters as before
// (an edit another replica anchored among them lands where it was made), and no more characters
// are inserted and deleted than replacing the differing middle would take.
#include "runtime/ui/splice_text_diffed.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/util/unicode.h"

namespace quern::ui::doc {
namespace {

struct Replica {
  crdt::Document doc{crdt::ActorId(std::string_view("agent"))};
  crdt::ObjId text;

  explicit Replica(std::string_view initial) {
    text = doc.put_object(crdt::ObjId::root(), "text", crdt::ObjType::Text).value();
    EXPECT_TRUE(doc.splice_text(text, 0, 0, initial));
    doc.commit();
  }
  std::string current() const { return doc.text(text).value(); }
};

// The characters inserted plus deleted to turn a into b by replacing what differs between their
// common start and end.
std::size_t middle_edits(std::u32string_view a, std::u32string_view b, std::size_t* prefix = nullptr,
                         std::size_t* suffix = nullptr) {
  std::size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  std::size_t s = 0;
  while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  if (prefix) *prefix = p;
  if (suffix) *suffix = s;
  return (a.size() - p - s) + (b.size() - p - s);
}

TEST(SpliceTextDiffed, EndsWithTheNewTextUsingTheFewestEdits) {
  struct Case {
    std::string why, from, to;
    std::size_t edits;  // characters inserted plus deleted
  };
  for (const Case& c : std::vector<Case>{
           {"same text writes nothing", "same", "same", 0},
           {"from empty", "", "abc", 3},
           {"to empty", "abc", "", 3},
           {"append", "the draft", "the draft is ready", 9},
           {"two separate typos keep the words between them", "teh draft is redy", "the draft is ready", 3},
           {"kitten to sitting", "kitten", "sitting", 5},
           {"multi-byte characters count as one", "café 🎉 ok", "cafe 🎈 ok", 4},
           {"a character inside a repeated run", "aaaa", "aaXaa", 1},
       }) {
    Replica r(c.from);
    ASSERT_TRUE(splice_text_diffed(r.doc, r.text, c.to)) << c.why;
    EXPECT_EQ(r.current(), c.to) << c.why;
    EXPECT_EQ(r.doc.pending_ops(), c.edits) << c.why;
  }
}

TEST(SpliceTextDiffed, TextsTooDifferentToDiffAreStillReplacedExactly) {
  const std::string from = std::string(3000, 'a') + "tail";
  const std::string to = std::string(2500, 'b') + "tail";
  Replica r(from);
  ASSERT_TRUE(splice_text_diffed(r.doc, r.text, to));
  EXPECT_EQ(r.current(), to);
  EXPECT_EQ(r.doc.pending_ops(), 3000u + 2500u);
}

TEST(SpliceTextDiffed, MalformedInputIsWrittenAsTheEngineReadsIt) {
  Replica r("ab");
  ASSERT_TRUE(splice_text_diffed(r.doc, r.text,
                                 std::string("a\xff"
                                             "b")));
  EXPECT_EQ(r.current(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(SpliceTextDiffed, AnObjectThatIsNoTextIsAnError) {
  crdt::Document doc;
  const auto map = doc.put_object(crdt::ObjId::root(), "m", crdt::ObjType::Map).value();
  EXPECT_FALSE(splice_text_diffed(doc, map, "x"));
}

// Random pairs of texts over letters of one to four bytes. The new text is either an edit of the
// old one or unrelated to it. Another replica inserts a marker inside the common start and one
// inside the common end at the same time; after merging, each marker must sit among the same
// characters in the new text, which holds only if those characters were kept rather than
// deleted and written again.
TEST(SpliceTextDiffed, RandomPairsKeepTheirCommonStartAndEnd) {
  const std::u32string alphabet = U"ab é€🎉 x";
  std::mt19937 rng(20);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto random_text = [&](std::size_t len) {
    std::u32string t;
    for (std::size_t i = 0; i < len; ++i) t.push_back(alphabet[pick(alphabet.size())]);
    return t;
  };
  for (int round = 0; round < 400; ++round) {
    const std::u32string a = random_text(pick(40));
    std::u32string b;
    if (round % 4 == 0) {
      b = random_text(pick(40));
    } else {
      b = a;
      for (std::size_t e = pick(4) + 1; e > 0; --e) {
        const std::size_t at = b.empty() ? 0 : pick(b.size() + 1);
        if (pick(2) == 0 && at < b.size())
          b.erase(at, pick(std::min<std::size_t>(4, b.size() - at)) + 1);
        else
          b.insert(at, random_text(pick(4) + 1));
      }
    }
    const std::string from = unicode::encode(a), to = unicode::encode(b);
    SCOPED_TRACE("from \"" + from + "\" to \"" + to + "\"");

    Replica agent(from);
    crdt::Document person = agent.doc.fork();
    std::size_t p = 0, s = 0;
    const std::size_t bound = middle_edits(a, b, &p, &s);

    ASSERT_TRUE(splice_text_diffed(agent.doc, agent.text, to));
    EXPECT_EQ(agent.current(), to);
    EXPECT_LE(agent.doc.pending_ops(), bound);

    // Markers strictly inside the common start and end: both neighbours are shared characters.
    std::u32string want = b;
    if (s >= 2) {
      const std::size_t j = a.size() - s + 1 + pick(s - 1);
      ASSERT_TRUE(person.splice_text(agent.text, j, 0, "]"));
      want.insert(j - a.size() + b.size(), U"]");
    }
    if (p >= 2) {
      const std::size_t i = 1 + pick(p - 1);
      ASSERT_TRUE(person.splice_text(agent.text, i, 0, "["));
      want.insert(i, U"[");
    }
    ASSERT_TRUE(agent.doc.merge(person));
    EXPECT_EQ(agent.current(), unicode::encode(want));
  }
}

}  // namespace
}  // namespace quern::ui::doc
