// Framing on real sockets: frames come back whole whatever pieces the stream delivers them in,
// the bound is enforced from the segment table alone, and the ends of a stream are told apart.
#include "runtime/collab/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "runtime/collab/codec.h"
#include "runtime/collab/unix_socket.h"
#include "tests/runtime/collab/socket_pair.h"

namespace quern::collab {
namespace {

using test::socket_pair;

// Builds one encoded Delivery frame carrying a whole document of `size` bytes. Byte i is seed + i
// * 7, cut to a byte, so seed 2 gives 2, 9, 16 and so on; frames made with different seeds differ
// where they overlap.
RawFrame document_frame(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return flatten(
      encode(Delivery{Sender{}, std::nullopt, DocumentBytes{DocumentPayload::Whole, Blob::take(std::move(bytes))}}));
}

// Copies the bytes into a vector so that EXPECT_EQ compares frames by value and prints both sides
// when they differ.
std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Loops because a write on a socket may accept fewer bytes than asked. A failed ASSERT_GT only
// returns from this helper, and the calling test goes on.
void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    ASSERT_GT(w, 0);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Reads frames from a blocking fd until `count` have come or the stream ends.
std::vector<RawFrame> read_frames(int fd, std::size_t count, FrameReader& reader) {
  // read_from may add no frame, one frame or several in a single call, so the count is checked
  // after each call. An error or Closed ends the loop early and hands back the shorter list to the
  // caller's size assertion.
  std::vector<RawFrame> out;
  while (out.size() < count) {
    auto status = reader.read_from(fd, out);
    if (!status || *status == ReadStatus::Closed) break;
  }
  return out;
}

TEST(FrameReader, AssemblesFramesWhateverPiecesTheyArriveIn) {
  const std::vector<RawFrame> all = {document_frame(0, 1), document_frame(10'000, 2), document_frame(300'000, 3),
                                     document_frame(17, 4), document_frame(70'000, 5)};
  // The one- and three-byte chunk cases make a write call for every piece, so they send only the
  // first two frames (0 and 10,000 bytes).
  const std::vector<RawFrame> few(all.begin(), all.begin() + 2);
  struct Case {
    const std::vector<RawFrame>* frames;
    std::size_t chunk;  // bytes per write on the sending side
  };
  // One- and three-byte writes split every header. SIZE_MAX sends the whole stream in one
  // write_all, because min(chunk, remaining) caps each piece at what is left.
  for (const auto& c : {Case{&few, 1}, Case{&few, 3}, Case{&all, 8}, Case{&all, 4093}, Case{&all, 65536},
                        Case{&all, 200'000}, Case{&all, SIZE_MAX}}) {
    std::vector<std::uint8_t> stream;
    for (const auto& f : *c.frames) stream.insert(stream.end(), f.bytes().begin(), f.bytes().end());
    auto pair = socket_pair();
    // The writer gets its own thread because a 300,000-byte frame fills the socket buffer, and a
    // blocking write would then wait forever with no reader draining it.
    std::thread writer([&, fd = pair.a.get()] {
      // Stepping by min(chunk, size - at) rather than by chunk keeps `at` from overflowing when
      // chunk is SIZE_MAX.
      for (std::size_t at = 0; at < stream.size(); at += std::min(c.chunk, stream.size() - at)) {
        write_all(fd, stream.data() + at, std::min(c.chunk, stream.size() - at));
      }
    });
    FrameReader reader;
    const auto got = read_frames(pair.b.get(), c.frames->size(), reader);
    // The thread is joined before any ASSERT can return from the test, so a joinable std::thread
    // is never destroyed, which would call std::terminate.
    writer.join();
    ASSERT_EQ(got.size(), c.frames->size()) << "chunk " << c.chunk;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(to_vector(got[i].bytes()), to_vector((*c.frames)[i].bytes())) << "chunk " << c.chunk << " frame " << i;
    }
    EXPECT_FALSE(reader.mid_frame());
  }
}

TEST(FrameReader, RefusesAnOversizedFrameFromItsSegmentTableAlone) {
  struct Case {
    std::vector<std::uint32_t> table;  // the first word: segment count - 1
    std::string_view error;
  };
  const std::uint32_t over = static_cast<std::uint32_t>(kMaxFrameBytes / 8);  // one word too many with the table
  // The second case splits the oversized total over two segments. The last case is the largest
  // first word, and it must still count as far too many segments rather than wrap around.
  for (const auto& c : {Case{{0, over}, "larger than the limit of 83886080 bytes"},
                        Case{{1, over / 2, over / 2 + 1}, "larger than the limit"},
                        Case{{600}, "segments is more than the 512 allowed"},
                        Case{{0xffffffffu}, "segments is more than the 512 allowed"}}) {
    auto pair = socket_pair();
    std::vector<std::uint32_t> table = c.table;
    // Pads the table to an even number of 4-byte entries, so it ends on an 8-byte boundary; the
    // three-word case is sent as four words (16 bytes).
    if (table.size() % 2 == 1) table.push_back(0);
    // Only the table is sent: the reader must refuse without waiting for (or allocating) a body.
    write_all(pair.a.get(), reinterpret_cast<const std::uint8_t*>(table.data()), table.size() * 4);
    FrameReader reader;
    std::vector<RawFrame> out;
    Result<ReadStatus> status = ReadStatus::Open;
    // status starts as Open so the loop runs at least once. It makes up to four reads, because the
    // table alone may take more than one read, and stops at the first error.
    for (int i = 0; i < 4 && status && out.empty(); ++i) status = reader.read_from(pair.b.get(), out);
    ASSERT_FALSE(status) << c.error;
    EXPECT_NE(status.error().to_string().find(c.error), std::string::npos) << status.error().to_string();
  }
}

TEST(FrameReader, AdmitsAFrameHoldingA64MiBDocument) {
  // The payload is 64 MiB. Encoding adds overhead around it, so the check confirms the whole frame
  // still fits the limit.
  const RawFrame frame = document_frame(64u << 20, 9);
  ASSERT_LE(frame.size(), kMaxFrameBytes);
  auto pair = socket_pair();
  std::thread writer([&] { ASSERT_TRUE(write_frame(pair.a.get(), OutFrame::of(frame))); });
  FrameReader reader;
  const auto got = read_frames(pair.b.get(), 1, reader);
  writer.join();
  ASSERT_EQ(got.size(), 1u);
  // Decoding confirms the frame arrived as a valid message, not only with the right length.
  auto decoded = decode(got[0]);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(std::get<DocumentBytes>(decoded->body).bytes.size(), 64u << 20);
}

TEST(FrameReader, TellsACleanEndFromOneInsideAFrame) {
  const RawFrame small = document_frame(100, 1);
  const RawFrame large = document_frame(200'000, 2);
  struct Case {
    const RawFrame* frame;
    std::size_t cut;  // bytes of the frame written before the close
    bool clean;
  };
  // A whole frame and an empty stream both end cleanly. Three bytes stops before the first 4-byte
  // table word is complete; 40 bytes cuts later in the small frame; 100,000 bytes cuts the large
  // frame after several reads.
  for (const auto& c : {Case{&small, small.size(), true}, Case{&small, 0, true}, Case{&small, 3, false},
                        Case{&small, 40, false}, Case{&large, 100'000, false}}) {
    auto pair = socket_pair();
    std::thread writer([&, fd = pair.a.get()] {
      write_all(fd, c.frame->bytes().data(), c.cut);
      // Closing the write end from the writer thread, after its bytes are sent, is what shows the
      // reader the end of the stream.
      pair.a.reset();
    });
    FrameReader reader;
    std::vector<RawFrame> out;
    Result<ReadStatus> status = ReadStatus::Open;
    while (status && *status == ReadStatus::Open) status = reader.read_from(pair.b.get(), out);
    writer.join();
    if (c.clean) {
      ASSERT_TRUE(status) << status.error().to_string();
      EXPECT_EQ(*status, ReadStatus::Closed);
      // A cut of zero sends nothing, so no frame is expected.
      EXPECT_EQ(out.size(), c.cut == 0 ? 0u : 1u);
    } else {
      ASSERT_FALSE(status) << "cut at " << c.cut;
      EXPECT_EQ(status.error().to_string(), "the connection closed in the middle of a frame");
    }
  }
}

TEST(OutQueue, WritesQueuedFramesInOrderThroughAFullSocket) {
  // The socket is non-blocking so that flush and read_from, both driven from this one thread,
  // return when the socket is full or empty instead of blocking.
  auto pair = socket_pair(SOCK_NONBLOCK);
  // A small send buffer makes the 1 MiB frame take many flush calls, so writes must resume partway
  // through a queued frame.
  int small = 4096;
  ::setsockopt(pair.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::vector<RawFrame> frames = {document_frame(10, 1), document_frame(1 << 20, 2), document_frame(3, 3),
                                        document_frame(50'000, 4)};
  OutQueue queue;
  std::size_t total = 0;
  for (const auto& f : frames) {
    // push takes the result of encode, so each raw frame is decoded and encoded again;
    // queued_bytes must then match the raw sizes added together.
    queue.push(encode(decode(f).value()));
    total += f.size();
  }
  EXPECT_EQ(queue.queued_bytes(), total);

  std::vector<RawFrame> got;
  FrameReader reader;
  int rounds = 0;
  while (got.size() < frames.size()) {
    // The round limit turns a queue that stops making progress into a failure instead of a hang.
    ASSERT_LT(++rounds, 1'000'000);
    auto flushed = queue.flush(pair.a.get());
    ASSERT_TRUE(flushed) << flushed.error().to_string();
    auto status = reader.read_from(pair.b.get(), got);
    ASSERT_TRUE(status) << status.error().to_string();
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.queued_bytes(), 0u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(to_vector(got[i].bytes()), to_vector(frames[i].bytes()));
}

TEST(WriteFrame, ReportsAPeerThatWentAwayWithoutASignal) {
  auto pair = socket_pair();
  // With the peer closed, the process has to survive the write for the test to see "Broken pipe"
  // as an error, so write_frame must not raise SIGPIPE.
  pair.b.reset();
  auto written = write_frame(pair.a.get(), OutFrame::of(document_frame(10, 1)));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().to_string().find("Broken pipe"), std::string::npos) << written.error().to_string();
}

// Readers sharing a budget: a large frame that does not fit waits without reading on, and goes on
// once the budget has room; a frame larger than the whole budget goes when nothing else holds any.
TEST(FrameReader, LargeFramesWaitForRoomInASharedBudget) {
  // 600,000 bytes holds one 400,000-byte frame but not two (800,000). The 900,000-byte frame is
  // larger than the whole budget.
  FrameBudget budget(600'000);
  const RawFrame big = document_frame(400'000, 1);
  const RawFrame huge = document_frame(900'000, 2);
  auto a = socket_pair(SOCK_NONBLOCK);
  auto b = socket_pair(SOCK_NONBLOCK);
  // Only the writing ends block, so write_all does not spin; reads stay non-blocking so read_from
  // can return Open or Waiting.
  for (const auto* writer : {&a.a, &b.a}) ASSERT_TRUE(set_blocking(writer->get(), true));
  FrameReader ra(kMaxFrameBytes, &budget);
  FrameReader rb(kMaxFrameBytes, &budget);
  std::vector<RawFrame> out;

  // The first 100,000 bytes include the segment table, so ra learns the frame's size and takes its
  // share of the budget.
  write_all(a.a.get(), big.bytes().data(), 100'000);
  ASSERT_EQ(ra.read_from(a.b.get(), out), ReadStatus::Open);
  EXPECT_EQ(budget.held(), big.size()) << "the whole frame is taken before its buffer is made";
  write_all(b.a.get(), big.bytes().data(), 100'000);
  // rb needs 400,000 bytes, but only 200,000 remain while ra holds its share.
  EXPECT_EQ(rb.read_from(b.b.get(), out), ReadStatus::Waiting);
  EXPECT_EQ(rb.read_from(b.b.get(), out), ReadStatus::Waiting) << "a waiting reader reads nothing more";
  EXPECT_TRUE(rb.waiting());

  std::thread rest([&] { write_all(a.a.get(), big.bytes().data() + 100'000, big.size() - 100'000); });
  while (out.empty()) ASSERT_TRUE(ra.read_from(a.b.get(), out));
  rest.join();
  EXPECT_EQ(budget.held(), 0u) << "a whole frame gives its share back";
  EXPECT_EQ(to_vector(out[0].bytes()), to_vector(big.bytes()));

  std::thread b_rest([&] { write_all(b.a.get(), big.bytes().data() + 100'000, big.size() - 100'000); });
  out.clear();
  while (out.empty()) ASSERT_TRUE(rb.read_from(b.b.get(), out));
  b_rest.join();
  EXPECT_EQ(to_vector(out[0].bytes()), to_vector(big.bytes()));

  {
    // rc lives in its own scope and is destroyed partway through the huge frame. The check after
    // the scope shows that its share is given back anyway.
    FrameReader rc(kMaxFrameBytes, &budget);
    write_all(a.a.get(), huge.bytes().data(), 100'000);
    EXPECT_EQ(rc.read_from(a.b.get(), out), ReadStatus::Open) << "alone, a frame over the whole budget is read";
    EXPECT_EQ(budget.held(), huge.size());
  }
  EXPECT_EQ(budget.held(), 0u) << "a reader that goes gives its share back";
}

}  // namespace
}  // namespace quern::collab
