// One brokered action from its request to a terminal state, as both run modes have the broker
// perform it: the request goes out under the session's next request number; the broker has
// `answer` (10 s) to accept it or answer with its outcome; an admitted action is asked for its
// state every `poll` (50 ms), each answer again within `answer`, for at most `admission` (30 s)
// from admission. Between polls the caller may have the action cancelled. While it waits the
// session stays current (room_wait.h). The result is neutral: what happened, and the broker's
// last state, output and resources; document mode turns it into a reply, task runs into
// reports. Session thread only.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "apps/agent/src/room/session.h"
#include "runtime/actions/outcome.h"
#include "runtime/collab/messages.h"
#include "runtime/util/clock.h"
#include "runtime/util/error.h"

namespace quern::agent {

struct BrokerTimings {
  Duration answer = std::chrono::seconds(10);     // for each answer of the broker
  Duration poll = std::chrono::milliseconds(50);  // between two state queries
  Duration admission = std::chrono::seconds(30);  // from admission to a terminal state
};

// The request to send; its request number is set here.
using BrokeredRequest = std::variant<collab::ActionRequest, collab::TaskActionRequest>;

struct BrokeredResult {
  enum class Ending {
    Succeeded,         // the broker reported success
    Failed,            // the broker reported failure (`state.message` says why)
    Cancelled,         // the broker reported the action cancelled
    CancelledOnAsk,    // the caller asked for it to be cancelled; `state` is the cancellation's answer
    Unanswered,        // no acceptance or outcome within `answer` of the request
    StatusUnanswered,  // a state query went unanswered within `answer`
    NotTerminal,       // an answer neither terminal nor an admission, or a poll's state neither
    PastDeadline,      // still unfinished `admission` after admission
  };
  Ending ending = Ending::Unanswered;
  collab::ActionState state;           // the last state the broker reported
  std::string output;                  // JSON text of a success, may be empty
  std::vector<std::string> resources;  // what a success produced
  std::string handle;                  // the invocation handle, once admitted
};

// What the caller sees while the action runs.
class BrokeredActionWatcher {
 public:
  virtual ~BrokeredActionWatcher() = default;
  // Each state the broker reports for the action, numbered within the action from 0: the first
  // answer (the state it was admitted in, or the outcome it was answered with at once), then one
  // per state query.
  virtual void reported(std::uint64_t number, const collab::ActionState& state) {
    (void)number;
    (void)state;
  }
  // Asked before each poll: true has the action cancelled (and ends it); an error ends the
  // wait with it.
  virtual Result<bool> cancel_requested() { return false; }
};

// The resources a success names, as references: a "content:" id is stored content.
std::vector<actions::ResourceRef> produced_resources(const BrokeredResult& result);

// Errors are the room's and those of applying document events that arrive meanwhile.
Result<BrokeredResult> perform_brokered(Session& session, BrokeredRequest request, const BrokerTimings& timings,
                                        BrokeredActionWatcher* watcher = nullptr);

}  // namespace quern::agent
