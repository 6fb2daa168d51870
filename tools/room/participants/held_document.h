// The document a scripted participant holds, kept on the rule every replica in the room follows
// (runtime/crdt/lineage.h): a whole state is merged only when it is the same document
// (`crdt::same_document`), a change set only when it continues the document (`crdt::continues`).
// What arrives from the room never goes out again: the incremental-save mark is moved past it, so
// `take_own_changes` holds only the participant's own edits (take them as each edit is committed:
// receiving moves the mark past everything held).
//
// A change set that starts no history of its own but depends on changes the document lacks (it
// was sent while the participant was away, or the participant restarted from an older save) is
// kept aside instead of dropped, and `ask_due` says when to ask the room for the whole document:
// at once, then every 750 ms while something waits, at most 8 times; a state that arrives
// applies what waited (and whatever waited on that). What still waits when the asks are spent
// is given up (`expire`): its missing changes are not in the room. At most 64 change sets and
// 64 MiB wait at a time; past that the oldest is given up.
//
// Answering document requests: `requested` notes one, `answer_due` says when to send the whole
// save. The first request is answered at once; requests that come within 250 ms of an answer
// are answered together by one save when that time has passed, however many they are.
//
// Use from a scripted participant (scripted_participant.h):
//   event(DocumentBytes whole)       -> receive_state(bytes)   (print the document on Moved)
//   event(DocumentBytes incremental) -> receive_changes(bytes) (Waiting: print a waiting line)
//   event(DocumentRequest)           -> requested(e.from.name)
//   tick(now)                        -> if (ask_due(now)) room.ask_for_document();
//                                       if (auto r = answer_due(now)) send the whole save to r;
//                                       expire(now) and report what was given up
//   own edit                         -> edit document(), then send take_own_changes()
// One thread; the thread rules of `crdt::Document`.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "runtime/crdt/document.h"

namespace quern::room {

class HeldDocument {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kAskInterval{750};
  static constexpr std::size_t kMaxAsks = 8;
  static constexpr std::size_t kMaxWaiting = 64;
  static constexpr std::size_t kMaxWaitingBytes = std::size_t{64} << 20;
  static constexpr std::chrono::milliseconds kAnswerInterval{250};

  // Holds `document`, with the incremental-save mark after what it holds.
  explicit HeldDocument(crdt::Document document);

  crdt::Document& document() { return document_; }
  const crdt::Document& document() const { return document_; }

  enum class Outcome {
    Moved,            // the document changed
    Unchanged,        // it was the document's own, and held nothing new
    Waiting,          // a change set kept aside until its missing changes arrive
    NotThisDocument,  // another document's (or bytes that do not load): ignored
    Refused,          // this document's, but the engine would not take it (`refusal` says why)
  };
  // A whole state. When it is this document's, it is merged and what waited is tried again.
  Outcome receive_state(crdt::ByteView bytes);
  // A change set, applied when it continues the document (what waited is tried again then), kept
  // aside when it lacks dependencies (and ask_due turns true), ignored when foreign.
  Outcome receive_changes(crdt::ByteView bytes, std::string from);

  // The participant's own edits since the last call (empty when none), to send as a change set.
  crdt::Bytes take_own_changes() { return document_.save_incremental(); }

  // Whether to ask the room for the document now; true means a request is to be sent and is
  // counted. Asking on start is `ask_now` (when the participant may have missed changes).
  bool ask_due(Clock::time_point now);
  void ask_now() { ask_requested_ = true; }

  // A change set given up: its missing changes never came, or it did not fit.
  struct GivenUp {
    std::string from;
    std::size_t bytes = 0;
    std::string reason;
  };
  // Gives up what waits once the asks are spent and the last one has had its interval.
  std::vector<GivenUp> expire(Clock::time_point now);
  std::size_t waiting() const { return waiting_.size(); }
  // Why the last `Refused` was refused.
  const std::string& refusal() const { return refusal_; }

  void requested(std::string requester);
  // The requesters to answer now with one whole save (in the order they asked, each once), or
  // nothing.
  std::optional<std::vector<std::string>> answer_due(Clock::time_point now);

 private:
  struct Aside {
    crdt::Bytes bytes;
    std::string from;
  };

  // Applies what waited and now continues the document, repeatedly; true when anything applied.
  bool apply_waiting();
  void keep_aside(crdt::ByteView bytes, std::string from);

  crdt::Document document_;
  std::deque<Aside> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::vector<GivenUp> given_up_;  // by the bound, reported at the next `expire`
  bool ask_requested_ = false;
  std::size_t asks_ = 0;
  std::optional<Clock::time_point> last_ask_;
  std::vector<std::string> requesters_;
  std::optional<Clock::time_point> last_answer_;
  std::string refusal_;
};

}  // namespace quern::room
