/*
 * Runs one brokered action. `perform_brokered` numbers and sends the request, then waits for a
 * first answer through `await_answer`. An outcome, or an admission state that is not unfinished,
 * returns at once. Otherwise the admitted handle is polled with status queries until a terminal
 * state, a cancellation, an unanswered query or the admission deadline. `from_state` and `ended`
 * turn broker states into endings. The optional watcher sees each reported state and may ask for
 * cancellation before each poll.
 */
#include "apps/agent/src/execution/brokered_action.h"

#include <optional>

#include "apps/agent/src/room/room_wait.h"
#include "runtime/actions/outcome.h"

namespace quern::agent {
namespace {

struct Answer {
  std::optional<collab::ActionAccepted> accepted;
  std::optional<collab::ActionOutcome> outcome;
};

// The acceptance or outcome carrying `request`, within `timeout`; nothing when none came.
Result<std::optional<Answer>> await_answer(RoomWait& wait, std::uint64_t request, Duration timeout) {
  Answer answer;
  // Only events carrying this request number count; the first matching acceptance or outcome ends
  // the wait.
  const bool got = QUERN_TRY(wait.until(timeout, [&](const collab::CollabEvent& e) {
    if (const auto* a = e.get<collab::ActionAccepted>(); a && a->request == request) {
      answer.accepted = *a;
      return true;
    }
    if (const auto* o = e.get<collab::ActionOutcome>(); o && o->request == request) {
      answer.outcome = *o;
      return true;
    }
    return false;
  }));
  if (!got) return std::nullopt;
  return answer;
}

BrokeredResult ended(BrokeredResult::Ending ending, collab::ActionState state, std::string handle) {
  return BrokeredResult{ending, std::move(state), {}, {}, std::move(handle)};
}

// The result of a state the broker reported: terminal, or not one polling goes on from.
BrokeredResult from_state(const collab::ActionState& state, std::string output, std::vector<std::string> resources,
                          std::string handle) {
  using Ending = BrokeredResult::Ending;
  // The result starts as NotTerminal and keeps the broker's state. Only success carries the output
  // and resources; failure and cancellation drop them.
  BrokeredResult result{Ending::NotTerminal, state, {}, {}, std::move(handle)};
  switch (state.kind) {
    case collab::ActionStateKind::Succeeded:
      result.ending = Ending::Succeeded;
      result.output = std::move(output);
      result.resources = std::move(resources);
      break;
    case collab::ActionStateKind::Failed: result.ending = Ending::Failed; break;
    case collab::ActionStateKind::Cancelled: result.ending = Ending::Cancelled; break;
    // Any other state kind, such as one still running, leaves the ending NotTerminal.
    default: break;
  }
  return result;
}

}  // namespace

std::vector<actions::ResourceRef> produced_resources(const BrokeredResult& result) {
  std::vector<actions::ResourceRef> refs;
  refs.reserve(result.resources.size());
  for (const auto& id : result.resources) {
    // Ids starting with "content:" get the content kind; every other id gets an empty kind.
    refs.push_back(
        actions::ResourceRef{id, id.starts_with("content:") ? std::string(actions::outcome::kContentKind) : ""});
  }
  return refs;
}

Result<BrokeredResult> perform_brokered(Session& session, BrokeredRequest request, const BrokerTimings& timings,
                                        BrokeredActionWatcher* watcher) {
  using Ending = BrokeredResult::Ending;
  const std::uint64_t number = session.room.next_request_number();
  // The number is written into whichever request type the variant holds before sending, so the
  // answers below can be matched to it.
  std::visit([&](auto& r) { r.request = number; }, request);
  std::visit([&](auto& r) { session.room.send(std::move(r)); }, request);

  RoomWait wait(session);
  auto first = QUERN_TRY(await_answer(wait, number, timings.answer));
  // With no first answer there is no state and no handle to report.
  if (!first) return ended(Ending::Unanswered, {}, {});
  // Numbers the reports: the first answer is 0, and each poll increments before reporting, giving
  // 1, 2, 3.
  std::uint64_t report = 0;
  if (first->outcome) {
    collab::ActionOutcome& o = *first->outcome;
    if (watcher != nullptr) watcher->reported(report, o.state);
    // An immediate outcome means the action was never admitted, so the result has no handle.
    return from_state(o.state, std::move(o.output), std::move(o.resources), {});
  }
  const collab::ActionAccepted& accepted = *first->accepted;
  if (watcher != nullptr) watcher->reported(report, accepted.state);
  // An admission already past running is resolved now, with its handle kept.
  if (!accepted.state.unfinished()) return from_state(accepted.state, {}, {}, accepted.handle);

  // Admitted: follow it up until it ends or the admission deadline passes.
  const std::string handle = accepted.handle;
  platform::Clock& clock = session.room.clock();
  // The deadline is counted from when the acceptance arrived, not from when the request was sent.
  const Instant admitted = clock.now();
  collab::ActionState last = accepted.state;
  while (true) {
    // Checked before every poll, so a timeout returns the last state the broker reported.
    if (clock.now() - admitted >= timings.admission) return ended(Ending::PastDeadline, last, handle);
    if (watcher != nullptr && QUERN_TRY(watcher->cancel_requested())) {
      const std::uint64_t cancel = session.room.next_request_number();
      session.room.send(collab::ActionCancel{cancel, handle});
      auto answer = QUERN_TRY(await_answer(wait, cancel, timings.answer));
      // When the cancel gets no outcome in time, the result still reads Cancelled, with an empty
      // message.
      collab::ActionState state{collab::ActionStateKind::Cancelled, ""};
      if (answer && answer->outcome) state = answer->outcome->state;
      return ended(Ending::CancelledOnAsk, std::move(state), handle);
    }
    // Pausing first means the first state query goes out one `poll` interval after admission.
    QUERN_TRY(wait.pause(timings.poll));
    const std::uint64_t query = session.room.next_request_number();
    session.room.send(collab::ActionStatusQuery{query, handle});
    auto answer = QUERN_TRY(await_answer(wait, query, timings.answer));
    // An answer without an outcome, such as an acceptance, counts as unanswered just like silence.
    if (!answer || !answer->outcome) return ended(Ending::StatusUnanswered, last, handle);
    collab::ActionOutcome& o = *answer->outcome;
    if (watcher != nullptr) watcher->reported(++report, o.state);
    last = o.state;
    // A state that is still unfinished loops back to the deadline check and the next poll.
    if (!o.state.unfinished()) return from_state(o.state, std::move(o.output), std::move(o.resources), handle);
  }
}

}  // namespace quern::agent
