// Localised texts: what a resource may hold, that a refused resource adds nothing, and where a
// lookup finds its text.
#include "runtime/ui/i18n.h"

#include <gtest/gtest.h>

#include <string>

namespace quern::ui::i18n {
namespace {

// Each line is read as "key = text". Blank lines and lines starting with # are skipped. White
// space, including a trailing carriage return, is trimmed from both sides. Only the first = splits
// the line, so the text may contain =. An empty text is kept, and a last line with no line feed is
// still read.
TEST(I18nResource, ReadsKeysAndTextsLineByLine) {
  I18nManager m;
  ASSERT_TRUE(m.add_resource("en-US",
                             "# photos\n"
                             "photos-open = Open\n"
                             "\n"
                             "  photos-crop-noop = Zoom in first — cropping would change nothing  \r\n"
                             "spaced.key=Spaced\n"
                             "with-equals = a = b\n"
                             "empty =\n"
                             "last = no line feed"));
  struct Case {
    std::string_view key, want;
  };
  for (auto c :
       {Case{"photos-open", "Open"}, Case{"photos-crop-noop", "Zoom in first — cropping would change nothing"},
        Case{"spaced.key", "Spaced"}, Case{"with-equals", "a = b"}, Case{"empty", ""}, Case{"last", "no line feed"}}) {
    EXPECT_EQ(m.lookup(c.key), c.want) << c.key;
    EXPECT_TRUE(m.contains(c.key)) << c.key;
  }
}

// A refused resource reports the line of its first bad line and adds none of its keys, not even
// "a" from the valid line before. Text that is not UTF-8 is reported without a line.
TEST(I18nResource, ARefusedResourceAddsNothingAndNamesItsLine) {
  struct Case {
    std::string_view why, resource, error;
  };
  for (auto c : {Case{"a line without =", "a = A\nno equals here\n", "line 2: expected \"key = text\""},
                 Case{"a key that starts with a digit", "a = A\n1a = B\n", "line 2: the key \"1a\" is not a valid key"},
                 Case{"an empty key", "a = A\n = B\n", "line 2: the key \"\" is not a valid key"},
                 Case{"a key with a space", "a b = A\n", "line 1: the key \"a b\" is not a valid key"},
                 Case{"a key given twice", "a = A\nb = B\na = C\n", "line 3: the key \"a\" is given twice"},
                 Case{"text that is not UTF-8", "a = \xff\n", "the localisation resource is not UTF-8 text"}}) {
    I18nManager m;
    auto added = m.add_resource("en-US", c.resource);
    ASSERT_FALSE(added) << c.why;
    EXPECT_EQ(added.error().to_string(), c.error) << c.why;
    EXPECT_FALSE(m.contains("a")) << c.why << ": nothing of a refused resource is added";
  }
  I18nManager m;
  // An empty locale, a resource of kMaxResourceBytes + 1 bytes, and a key of kMaxKeyBytes + 1
  // bytes are each refused.
  EXPECT_FALSE(m.add_resource("", "a = A")) << "a resource needs a locale";
  EXPECT_FALSE(m.add_resource("en-US", std::string(kMaxResourceBytes + 1, '#'))) << "too large";
  EXPECT_FALSE(m.add_resource("en-US", "k" + std::string(kMaxKeyBytes, 'e') + " = long")) << "key too long";
}

// A key that already has a text for the locale makes the whole second resource fail. So "b" is not
// added, "a" keeps its first text, and the same key is still accepted under another locale.
TEST(I18nResource, RegisteringTheSameKeysTwiceIsRefusedAndKeepsTheFirstTexts) {
  I18nManager m;
  ASSERT_TRUE(m.add_resource("en-US", "a = first\n"));
  auto again = m.add_resource("en-US", "b = B\na = second\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "line 2: the key \"a\" already has a text for en-US");
  EXPECT_EQ(m.lookup("a"), "first");
  EXPECT_FALSE(m.contains("b"));
  EXPECT_TRUE(m.add_resource("de-DE", "a = erste\n")) << "another locale has keys of its own";
}

// lookup tries the selected locale, then the en-US default, then returns the key itself, and
// contains is false for that last case. init("") selects the default locale again.
TEST(I18nLookup, TheSelectedLocaleFirstThenTheDefaultThenTheKey) {
  I18nManager m;
  EXPECT_EQ(m.locale(), "en-US");
  ASSERT_TRUE(m.add_resource("en-US", "greeting = Hello\nfarewell = Goodbye\n"));
  ASSERT_TRUE(m.add_resource("de-DE", "greeting = Hallo\n"));
  EXPECT_EQ(m.lookup("greeting"), "Hello") << "before init the default locale is selected";
  m.init("de-DE");
  EXPECT_EQ(m.locale(), "de-DE");
  EXPECT_EQ(m.lookup("greeting"), "Hallo");
  EXPECT_EQ(m.lookup("farewell"), "Goodbye") << "a text the locale lacks comes from the default locale";
  EXPECT_EQ(m.lookup("missing-key"), "missing-key");
  EXPECT_FALSE(m.contains("missing-key"));
  m.init("");
  EXPECT_EQ(m.locale(), "en-US");
}

}  // namespace
}  // namespace quern::ui::i18n
