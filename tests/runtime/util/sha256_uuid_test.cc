/*
 * Checks the SHA-256 helpers against known digests, and checks that the one-shot and incremental
 * digests agree at every length up to 300 bytes. It also checks that hex decoding leaves its
 * output untouched on bad input. For UUIDs it checks that several text forms parse to one
 * canonical string and that generated ids carry the version 4 and variant bits.
 */
#include <gtest/gtest.h>

#include "runtime/util/sha256.h"
#include "runtime/util/uuid.h"

namespace quern {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "a" then "bc" must match the digest of "abc", so state carries across update calls.
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
}

// The one-shot digest takes a faster path than the incremental one where the processor allows;
// both must agree on every length, above all around the 64-byte block and padding edges.
TEST(Sha256, OneShotAgreesWithIncrementalOnEveryLengthAroundTheBlockEdges) {
  std::string data;
  // A fixed byte pattern, so any failure can be reproduced. Every length from 0 to 300 is tried,
  // which covers several 64-byte block edges and the point where the length field no longer fits
  // the last block.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const std::string_view part(data.data(), n);
    Sha256 h;
    h.update(part);
    EXPECT_EQ(sha256(part), h.finish()) << n << " bytes";
  }
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Hex, RoundTripsAndRejectsBadText) {
  // Mixed-case hex decodes. Odd-length or non-hex input returns false and leaves the output string
  // as it was.
  std::string out = "keep";
  EXPECT_TRUE(from_hex("00ff7A", out));
  EXPECT_EQ(out, std::string("\x00\xff\x7a", 3));
  std::string untouched = "keep";
  EXPECT_FALSE(from_hex("abc", untouched));
  EXPECT_FALSE(from_hex("zz", untouched));
  EXPECT_EQ(untouched, "keep");
}

// All five forms (hyphenated, upper-case, bare hex, braced, and urn-prefixed) must print the same
// lower-case hyphenated string.
TEST(Uuid, ParsesTheUsualFormsAndPrintsHyphenatedLowerCase) {
  const std::string canonical = "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192";
  for (const char* form : {"9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192", "9B2F6C1E-4A7D-4F3E-8C1A-2D5E6F708192",
                           "9b2f6c1e4a7d4f3e8c1a2d5e6f708192", "{9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192}",
                           "urn:uuid:9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192"}) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form;
    EXPECT_EQ(u->to_string(), canonical);
  }
  // Rejected inputs: a 35-digit id, a wrong separator, and a non-hex final character.
  for (const char* bad : {"nope", "", "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f70819", "9b2f6c1e-4a7d-4f3e-8c1a+2d5e6f708192",
                          "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f70819g"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  EXPECT_NE(a, b);
  // Version 4 sits in the high nibble of byte 6, and the variant bits 10 sit in the top of byte 8.
  EXPECT_EQ(a.bytes()[6] >> 4, 4);
  EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
}

}  // namespace
}  // namespace quern
