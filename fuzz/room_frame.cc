/*
 * Feeds fuzz bytes either through the room's stream framing or straight to the message decoder,
 * and aborts when a decoded message fails to round-trip. An even first byte sends the rest through
 * a nonblocking socket pair into FrameReader; an odd one builds a one-segment frame by hand. Both
 * paths end in read_frame: it decodes, touches the event accessors, then encodes and decodes twice
 * and compares the last two results. The seeds encode one message of each kind under a leading
 * zero byte, so they take the stream path.
 */
#include "fuzz/room_frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/collab/codec.h"
#include "runtime/collab/collab_event.h"
#include "runtime/collab/frame.h"
#include "runtime/collab/unique_fd.h"

namespace quern::fuzz {
namespace {

using namespace collab;

// Aborts instead of asserting, so the check still holds in builds that define NDEBUG and the
// fuzzer records the failure as a crash.
void require(bool holds) {
  if (!holds) std::abort();
}

// A frame that does not decode is an allowed outcome and ends here. The second result is compared
// with the third, not the first with the second, because the first encode may settle values.
void read_frame(const RawFrame& raw) {
  auto first = decode(raw);
  if (!first) return;
  // Builds the event and calls its accessors so those paths run on arbitrary decoded input; their
  // results are discarded.
  const CollabEvent event{first->sender, first->to, first->body};
  (void)event.document_mutation();
  (void)message_name(first->body);
  // Whatever decodes encodes again; after one round (which settles values this build reads
  // as "unknown") the message is stable.
  auto second = decode(flatten(encode(*first)));
  require(second.has_value());
  auto third = decode(flatten(encode(*second)));
  require(third.has_value());
  require(third->sender == second->sender && third->to == second->to && third->body == second->body);
}

void read_stream(std::span<const std::uint8_t> bytes) {
  int fds[2];
  // Nonblocking, so a write that would overfill the socket returns instead of hanging; when no
  // socket pair can be made, the input is skipped.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
  UniqueFd reader_end(fds[0]);
  {
    // The inner block holds writer_end only while writing, so reading starts after the writer end
    // has been released.
    UniqueFd writer_end(fds[1]);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(writer_end.get(), bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;  // more than the socket holds: what got in is the stream
      done += static_cast<std::size_t>(n);
    }
  }
  FrameReader reader;
  std::vector<RawFrame> frames;
  // Frames from each call are checked before the status, so frames returned together with an error
  // or end of stream are still read. The loop stops on an error or on any status other than Open.
  while (true) {
    frames.clear();
    auto status = reader.read_from(reader_end.get(), frames);
    for (const RawFrame& f : frames) read_frame(f);
    if (!status || *status != ReadStatus::Open) return;
  }
}

void read_segment(std::span<const std::uint8_t> bytes) {
  // The length is rounded up to whole 8-byte words: 13 bytes give 2 words and a 3-word frame. The
  // first word is the header, with bytes 0–3 left zero and bytes 4–7 holding the word count. The
  // unused tail stays zero.
  const std::size_t words = (bytes.size() + 7) / 8;
  std::vector<std::uint64_t> frame(1 + words, 0);
  const auto count = static_cast<std::uint32_t>(words);
  std::memcpy(reinterpret_cast<std::uint8_t*>(frame.data()) + 4, &count, sizeof count);  // one segment
  // Empty input may have a null data pointer, and memcpy from null is undefined even for zero
  // bytes. Empty input therefore gives a header with count 0 and no segment words.
  if (!bytes.empty()) std::memcpy(frame.data() + 1, bytes.data(), bytes.size());
  read_frame(RawFrame(std::move(frame)));
}

}  // namespace

// Empty input has no mode byte and is ignored; only the parity of the first byte picks the path.
void room_frame_one(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  if (input[0] % 2 == 0) {
    read_stream(input.subspan(1));
  } else {
    read_segment(input.subspan(1));
  }
}

// Each of the 16 messages is wrapped in a Delivery from the same sender.
std::vector<std::vector<std::uint8_t>> room_frame_seeds() {
  const Sender sender{5, "Ada", ParticipantKind::App, Route{"ix.quern.word-processor", "room", "file:/x"}};
  BrokerOffer offer;
  offer.resource_id = "files.entry:7";
  offer.action_name = "share";
  offer.resource_kind = "files.entry";
  offer.availability = Unavailable{"offline", "down"};
  offer.confirmation = Phrase{"share it"};
  offer.execution = Streaming{true, R"({"type":"object"})"};
  offer.result = JsonResult{R"({"type":"string"})"};
  offer.parameters = {Parameter{"to", "Who", "text", true, {"ada"}, R"({"maxLength":64})"}};
  offer.resource_note = "files";
  offer.content_input = ContentInput{"value", "text", "The content", true};
  const Invocation invocation{"{}", "inv-1", "splice", ResourceRef{"word-processor.edit", "k", "l"},
                              std::vector<TextRange>{TextRange{"document", "b1", 0, 3}}};
  const std::vector<Message> messages = {
      Hello{1, "Claude", ParticipantKind::Agent, Route{"ix.quern.word-processor", "r", std::nullopt}},
      Welcome{42},
      Join{"9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192"},
      DocumentRequest{"ix.quern.word-processor", "file:/a"},
      DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string_view("whole save"))},
      DocumentBytes{DocumentPayload::Incremental, Blob::copy_of(std::string_view("changes"))},
      InvocationAnnounced{invocation},
      InvocationOutcome{invocation, InvocationStatus::Failed, "x"},
      StepReport{"Claude", "{}", "files", ResourceRef{}, "a", "b", 2, ActionState{ActionStateKind::Failed, "no"},
                 std::vector<std::string>{"files.entry:1"}},
      CatalogueUpdate{{ParticipantRecord{"files", 3, true, {offer}}}},
      ActionRequest{7, 3, "files.entry:7", "share", R"({"to":"ada"})", "{}", "inv-9"},
      ActionOutcome{9, ActionState{ActionStateKind::Succeeded, ""}, R"({"ok":true})", {"blob:abc"}},
      TaskEnvelope{"t1", "share the brief", "lease-1", R"({"purpose":"x"})", 77, 1, true},
      TaskStatusReport{"lease-1", 77, TaskState::Running, "Running"},
      CancellationStatus{13, CancellationError{"no task"}},
      TaskCenterReply{"lease-1", true, "cancelled"},
  };
  std::vector<std::vector<std::uint8_t>> out;
  // Alternates so that the first, third and later odd messages carry a "to" route and the others
  // carry none, giving eight seeds with each form of the optional field.
  bool addressed = false;
  for (const Message& m : messages) {
    addressed = !addressed;
    const Delivery d{sender,
                     addressed ? std::optional<Route>(Route{"ix.quern.chat", "room", std::nullopt}) : std::nullopt, m};
    const RawFrame raw = flatten(encode(d));
    // One byte longer than the frame: the leading zero is the mode byte that selects the stream
    // path.
    std::vector<std::uint8_t> seed(raw.size() + 1, 0);
    std::copy(raw.bytes().begin(), raw.bytes().end(), seed.begin() + 1);
    out.push_back(std::move(seed));
  }
  return out;
}

}  // namespace quern::fuzz
