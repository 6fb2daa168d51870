/*
 * Checks the Unicode helpers. trim removes only Unicode white space, and to_lower applies full
 * case mapping, which can lengthen text. The character-class tests cover more than ASCII.
 * Counting, offsets and slicing work in characters, not bytes. On malformed UTF-8, the lenient
 * calls count each bad byte as one U+FFFD, while decode_strict fails and clears its output.
 */
#include "runtime/util/unicode.h"

#include <gtest/gtest.h>

namespace quern::unicode {
namespace {

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, want;
  };
  // The no-break, ideographic and em spaces count as white space at either end. Space inside the
  // text is kept.
  for (auto c :
       {Case{"  Claude: hi \n", "Claude: hi"}, Case{"\u00a0\u3000word\u2003", "word"}, Case{"", ""}, Case{" \t\n ", ""},
        Case{"a b", "a b"}, Case{"\u200bx", "\u200bx"} /* zero-width space is not white space */}) {
    EXPECT_EQ(trim(c.in), c.want) << c.in;
  }
}

TEST(Unicode, LowerCasesFully) {
  struct Case {
    std::string_view in, want;
  };
  // "İ" lowers to two code points, so to_lower can return more bytes than it was given. The emoji
  // passes unchanged.
  for (auto c : {Case{"Claude: Turn The BULLETS", "claude: turn the bullets"}, Case{"ÉCOLE Ça", "école ça"},
                 Case{"ΟΔΟΣ", "οδος"} /* final sigma */, Case{"ΣΑΣ ΟΔΟΣ.", "σας οδος."}, Case{"İ", "i\u0307"},
                 Case{"ADA: Do it 🎉", "ada: do it 🎉"}}) {
    EXPECT_EQ(to_lower(c.in), c.want) << c.in;
  }
}

TEST(Unicode, ClassesLettersDigitsAndSpace) {
  EXPECT_TRUE(is_letter(U'é'));
  EXPECT_TRUE(is_letter(U'ж'));
  EXPECT_TRUE(is_letter(U'漢'));
  EXPECT_FALSE(is_letter(U'-'));
  EXPECT_TRUE(is_digit(U'7'));
  EXPECT_TRUE(is_digit(U'٣'));  // Arabic-Indic three
  // Digits here include non-decimal numerals such as "½", not only the decimal digits 0 to 9.
  EXPECT_TRUE(is_digit(U'½'));
  EXPECT_FALSE(is_letter_or_digit(U'🎉'));
  EXPECT_TRUE(is_white_space(U'\u00a0'));
  EXPECT_FALSE(is_white_space(U'x'));
}

TEST(Unicode, CountsAndSlicesByCharacters) {
  const std::string_view text = "né🎉x";  // n, é (2 bytes), 🎉 (4 bytes), x
  EXPECT_EQ(text.size(), 8u);
  EXPECT_EQ(char_count(text), 4u);
  EXPECT_EQ(byte_offset(text, 0), 0u);
  // byte_offset maps a character index to its byte index. Index 3 follows "n", a 2-byte "é" and a
  // 4-byte emoji: 1 + 2 + 4 = 7. The index equal to the character count gives the size, and
  // anything past it gives nullopt.
  EXPECT_EQ(byte_offset(text, 2), 3u);
  EXPECT_EQ(byte_offset(text, 3), 7u);
  EXPECT_EQ(byte_offset(text, 4), 8u);
  EXPECT_EQ(byte_offset(text, 5), std::nullopt);
  EXPECT_EQ(char_offset(text, 3), 2u);
  // char_offset is the inverse of byte_offset. Byte 2 lies inside "é", so it names no character
  // boundary and yields nullopt.
  EXPECT_EQ(char_offset(text, 2), std::nullopt);  // inside é
  EXPECT_EQ(char_offset(text, 9), std::nullopt);
  // slice_chars clamps a count that runs past the end ("x" for 3, 10), and a start past the end
  // gives "".
  EXPECT_EQ(slice_chars(text, 1, 2), "é🎉");
  EXPECT_EQ(slice_chars(text, 3, 10), "x");
  EXPECT_EQ(slice_chars(text, 9, 1), "");
  EXPECT_EQ(first_chars(text, 2), "né");
}

TEST(Unicode, MalformedBytesCountOneEachAndNeverOverrun) {
  // Each byte of a malformed sequence becomes one U+FFFD: the stray byte and the two bytes of the
  // cut-off sequence give three, plus "a" makes a count of 4.
  const std::string bad = "a\xff\xe2\x82";  // stray byte, truncated three-byte sequence
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_EQ(char_count(bad), 4u);
  EXPECT_EQ(decode(bad), (std::u32string{U'a', 0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(to_lower("A\xff"), "a\xef\xbf\xbd");
  EXPECT_TRUE(is_valid_utf8("ok \xef\xbf\xbd é"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  // Starts non-empty to show that decode_strict clears its output on failure instead of leaving a
  // partial decode or the old value.
  std::u32string out = U"old";
  for (std::string_view text :
       {std::string_view(bad), std::string_view("\xed\xa0\x80"), std::string_view("\xc0\xaf")}) {
    EXPECT_FALSE(decode_strict(text, out)) << text;
    EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(decode_strict("n\xc3\xa9\xf0\x9f\x8e\x89x", out));
  EXPECT_EQ(out, (std::u32string{U'n', 0xE9, 0x1F389, U'x'}));
  // Long runs of ASCII are taken sixteen bytes at a time: what follows them still counts.
  const std::string ascii(37, 'a');
  // 37 = 2 × 16 + 5, so the multi-byte character arrives after two full 16-byte ASCII blocks and a
  // short tail. It must decode the same as in the lenient path.
  for (const std::string& text : {ascii + "\xc3\xa9" + ascii, ascii + "\xf0\x9f\x8e\x89", "\xc3\xa9" + ascii}) {
    EXPECT_TRUE(decode_strict(text, out)) << text;
    EXPECT_EQ(out, decode(text)) << text;
  }
  // A bad byte between two ASCII runs must still fail the strict decode.
  EXPECT_FALSE(decode_strict(ascii + "\xff" + ascii, out));
}

}  // namespace
}  // namespace quern::unicode
