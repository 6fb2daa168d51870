// The byte-level readers: change hashes are taken over received bytes and a whole save writes
// the same values again, so only one encoding of each value may be accepted. And the framing of
// saved chunks: what decompression may produce is bounded.
#include "runtime/crdt/codec.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <limits>

#include "runtime/collab/frame.h"

namespace quern::crdt::detail {
namespace {

TEST(Codec, IntegersRoundTripAndOnlyTheShortestFormIsRead) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{63}, std::int64_t{64},
                         std::int64_t{-64}, std::int64_t{-65}, std::int64_t{1} << 40,
                         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    Writer w;
    w.sleb(v);
    Reader r(w.out());
    EXPECT_EQ(r.sleb(), v);
    EXPECT_TRUE(r.ok() && r.at_end()) << v;
  }
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128}, ~std::uint64_t{0}}) {
    Writer w;
    w.uleb(v);
    Reader r(w.out());
    EXPECT_EQ(r.uleb(), v);
    EXPECT_TRUE(r.ok() && r.at_end()) << v;
  }
  struct Case {
    Bytes bytes;
    bool is_signed;
  };
  for (const Case& c : {Case{{0x80, 0x00}, false}, Case{{0xff, 0x80, 0x00}, false},      // padded unsigned
                        Case{{0x80, 0x00}, true}, Case{{0xc3, 0xab, 0x89, 0x00}, true},  // padded positive
                        Case{{0xff, 0x7f}, true},                                        // padded -1
                        Case{{0x80}, false}, Case{{0x80}, true},                         // truncated
                        Case{Bytes(11, 0xff), false}, Case{Bytes(11, 0xff), true}}) {    // too long
    Reader r(c.bytes);
    if (c.is_signed)
      r.sleb();
    else
      r.uleb();
    EXPECT_FALSE(r.ok()) << (c.is_signed ? "signed " : "unsigned ") << c.bytes.size() << " bytes";
  }
}

// Every two-byte input (the readers take those on a path of their own): read exactly when it is
// the shortest form of what it reads as.
TEST(Codec, EveryTwoByteIntegerIsReadExactlyWhenItIsTheShortestForm) {
  for (int b0 = 0; b0 < 256; ++b0)
    for (int b1 = 0; b1 < 256; ++b1) {
      const Bytes in{static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1)};
      Reader u(in);
      const std::uint64_t uv = u.uleb();
      Writer uw;
      uw.uleb(uv);
      EXPECT_EQ(u.ok() && u.at_end(), uw.out() == in) << "unsigned " << b0 << " " << b1;
      Reader s(in);
      const std::int64_t sv = s.sleb();
      Writer sw;
      sw.sleb(sv);
      EXPECT_EQ(s.ok() && s.at_end(), sw.out() == in) << "signed " << b0 << " " << b1;
    }
}

TEST(Codec, CountsAreBoundedByTheBytesLeft) {
  Writer w;
  w.uleb(1000);
  w.raw(Bytes(10, 1));
  Reader r(w.out());
  EXPECT_EQ(r.count(1), 0u);
  EXPECT_FALSE(r.ok());
  Reader again(w.out());
  EXPECT_EQ(again.bytes().size(), 0u);
  EXPECT_FALSE(again.ok());
}

// Decompression is bounded by what the chunks of one input produce together, never by how well
// they compress: a run of one character compresses by far more than any ratio one could pick.
TEST(Codec, ChunksAreBoundedByTheirDecompressedSizeTogether) {
  const Bytes zeros(100000, 0);
  const Bytes one = frame_chunk(ChunkKind::Changes, zeros);
  ASSERT_LT(one.size() * 1000, zeros.size());  // compressed by well over a thousand to one
  Bytes two(2 * one.size());
  std::copy(one.begin(), one.end(), two.begin());
  std::copy(one.begin(), one.end(), two.begin() + static_cast<std::ptrdiff_t>(one.size()));
  struct Case {
    const char* why;
    const Bytes& input;
    std::uint64_t bound;
    bool loads;
  };
  for (const Case& c : {Case{"one chunk within the bound", one, zeros.size(), true},
                        Case{"one chunk over the bound", one, zeros.size() - 1, false},
                        Case{"two chunks within the bound together", two, 2 * zeros.size(), true},
                        Case{"two chunks each within but together over", two, 2 * zeros.size() - 1, false}}) {
    auto chunks = parse_chunks(c.input, c.bound);
    EXPECT_EQ(chunks.has_value(), c.loads) << c.why;
    if (chunks) {
      EXPECT_EQ(chunks->back().payload, zeros) << c.why;
    }
  }
}

// Every save a room frame admits loads when it travels uncompressed.
static_assert(kMaxPayloadBytes >= collab::kMaxFrameBytes);

// A header may claim any size: one over the bound is refused before anything is sized by it,
// the checksum being right.
TEST(Codec, AClaimedSizeOverTheBoundIsRefusedBeforeDecompressing) {
  const Bytes stored(64, 0);
  Writer w;
  for (char c : std::string_view("QCRD")) w.u8(static_cast<std::uint8_t>(c));
  w.u8(2);  // version
  w.u8(static_cast<std::uint8_t>(ChunkKind::Changes));
  w.u8(1);  // compressed
  w.uleb(kMaxPayloadBytes + 1);
  w.uleb(stored.size());
  w.raw(stored);
  const uLong crc = crc32(0L, w.out().data(), static_cast<uInt>(w.size()));
  for (int i = 0; i < 4; ++i) w.u8(static_cast<std::uint8_t>(crc >> (8 * i)));
  auto chunks = parse_chunks(w.out());
  ASSERT_FALSE(chunks);
  EXPECT_NE(chunks.error().to_string().find("decompresses to more"), std::string::npos) << chunks.error().to_string();
}

}  // namespace
}  // namespace quern::crdt::detail
