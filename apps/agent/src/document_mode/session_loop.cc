/*
 * Drives document mode. `run_document_mode` repeats `step` until an error, a stop signal, an
 * instruction carried out under `once`, or the end of the document wait. `step` handles one room
 * event, or skips waiting right after an instruction was carried out. It then reads the watched
 * view, finds the first addressed paragraph and, when that paragraph is unhandled and settled,
 * hands it to `act`. `act` marks the block handled, has the planner decide over every replica,
 * opens the run record and has the executor carry the decision out. The mode's `pending`,
 * `handled`, `look_again` and `watched_unreadable` fields carry state from one step to the next.
 */
#include "apps/agent/src/document_mode/session_loop.h"

#include <utility>

#include "apps/agent/src/document_mode/executor.h"
#include "apps/agent/src/platform/log_targets.h"
#include "apps/agent/src/platform/stop_request.h"
#include "apps/agent/src/room/instruction.h"
#include "apps/agent/src/room/room_traffic.h"
#include "runtime/util/log.h"
#include "runtime/util/quote.h"

namespace quern::agent {
namespace {

// Whether the event changed a replica (which, for the watched one, leads on to looking for an
// instruction).
Result<bool> handle_event(Session& session, const collab::CollabEvent& event) {
  // Document requests and catalogue updates are answered or stored but never change a replica, so
  // they report false.
  if (const auto* request = event.get<collab::DocumentRequest>()) {
    answer_document_request(session, *request);
    return false;
  }
  if (const auto* update = event.get<collab::CatalogueUpdate>()) {
    session.broker.store(*update);
    return false;
  }
  // Only document bytes can change a replica; whether they did is whatever `apply_document_event`
  // returns.
  if (event.is<collab::DocumentBytes>()) return apply_document_event(session, event);
  log::trace(kSessionLog, "dropped an event", {{"message", event.name()}, {"from", event.from.name}});
  return false;
}

// The watched document's whole view; kept by the session for its state, so that planning and
// carrying out this instruction do not read it again. Nothing while the document does not open
// under the folio schema: a participant's change may have left it so, which is no reason to
// leave the room; the agent does not act on it until a later change makes it open again.
std::shared_ptr<const folio::model::DocumentView> read_watched(DocumentMode& mode, const collab::Sender& from) {
  Session& session = mode.session;
  auto view = session.replicas.watched_view.whole(session.replicas.own->document);
  if (!view) {
    // The warning is logged only when the document first becomes unreadable; later failures just
    // keep the flag set until the info message below records its return.
    if (!mode.watched_unreadable) {
      log::warn(kApplyLog,
                "the document no longer opens under the folio schema; nothing in it is acted on until it does: " +
                    view.error().to_string(),
                {{"from", from.name}, {"participant", from.participant}});
    }
    mode.watched_unreadable = true;
    return nullptr;
  }
  if (mode.watched_unreadable) {
    log::info(kApplyLog, "the document opens under the folio schema again", {{"from", from.name}});
    mode.watched_unreadable = false;
  }
  return std::move(*view);
}

// Whether the addressed paragraph has settled; when it has not, it is (re)noted as pending.
bool settled(DocumentMode& mode, const Instruction& instruction, const std::string& text) {
  const Duration settle = mode.session.settings.settle;
  // A zero settle time turns settling off: the paragraph is acted on at the first check.
  if (settle == Duration::zero()) return true;
  const Instant now = mode.session.room.clock().now();
  auto it = mode.pending.find(instruction.block);
  // Settled only when the same block was last checked with identical text at least `settle`
  // earlier. Any other check stores `now`, even one with unchanged text. With `settle` at 2 s,
  // checks at 0, 1.5 and 3 s never settle, because each gap is under 2 s. Checks at 0 and 2.5 s
  // settle.
  if (it != mode.pending.end() && it->second.text == text && now - it->second.seen >= settle) return true;
  mode.pending.insert_or_assign(instruction.block, PendingParagraph{text, now});
  return false;
}

Result<StepOutcome> act(DocumentMode& mode, const folio::model::DocumentView& view, const Instruction& instruction) {
  Session& session = mode.session;
  // The block is marked handled before planning, so it is never taken again, even when deciding or
  // carrying out fails.
  mode.pending.erase(instruction.block);
  mode.handled.insert(instruction.block);

  const RoomCatalogue& catalogue = mode.catalogue.current(session);
  PlanningInput input{.settings = session.settings,
                      .decision_mode = mode.decision_mode,
                      .permissions = session.permissions,
                      .instruction = instruction,
                      .view = view,
                      .paragraphs = view.body(),
                      .replicas = {},
                      .broker_catalogue = session.broker.records,
                      .catalogue = catalogue,
                      .clock = session.room.clock()};
  // The own replica goes first and is flagged true; every other replica follows, flagged false.
  input.replicas.push_back(PlanningReplica{&*session.replicas.own, true});
  for (const auto& [key, replica] : session.replicas.others) input.replicas.push_back(PlanningReplica{&replica, false});
  Decision decision = QUERN_TRY_CTX(mode.planner.decide(input), "decide what the instruction asks for");

  log::info(kSessionLog, decision.summary,
            {{"block", instruction.block},
             {"asked", instruction.request},
             {"steps", decision.steps.size()},
             {"offers", decision.offers},
             {"decided_by", decided_by_name(decision.decided_by)},
             {"live", mode.decision_mode.live}});

  mode.decision = decision;
  const Replica& own = *session.replicas.own;
  // The run is opened only after the decision, so its summary becomes the run's decision. The
  // answered version is read from the own replica's document.
  mode.run = open_run(instruction.block, instruction.request, decision.summary, own.document, own.actor);
  QUERN_TRY(mode.executor.carry_out(mode, instruction, decision));
  // Makes the next step read the document at once, so changes merged while the decision was
  // carried out are looked at without waiting for a new event.
  mode.look_again = true;
  return StepOutcome::CarriedOut;
}

}  // namespace

Error document_wait_failure(const SessionSettings& s) {
  // An unset record is described as an untitled document, so the message says which of app, room
  // and record was announced.
  const std::string record = s.record ? "record " + quote_escaped(*s.record) : "no record (an untitled document)";
  return Error("no participant answered with a document in " + std::to_string(whole_seconds(s.await_document)) +
               "s. Announced app=" + quote_escaped(s.app) + " room=" + s.workspace.to_string() + " and " + record +
               ". The broker matches all three and drops what does not match, so if the app has a file open its "
               "record is `file:<path>` and this agent must be given the same one with --record.");
}

Result<StepOutcome> step(DocumentMode& mode, Duration budget) {
  Session& session = mode.session;
  // Asks again only while there is no own replica and at least kAskAgainInterval has passed since
  // the last request.
  if (!session.replicas.own && session.room.clock().now() - session.room.last_document_request >= kAskAgainInterval) {
    ask_for_document(session);
    log::debug(kSessionLog, "asked the room for the document again");
  }
  ask_for_parked(session);
  // Changes that came in while the last instruction was carried out were merged then: look now.
  const bool looking_again = std::exchange(mode.look_again, false) && session.replicas.own;
  std::optional<collab::CollabEvent> event;
  if (!looking_again) {
    event = QUERN_TRY(session.room.next_event(budget));
    if (!event) return StepOutcome::NothingHappened;
    const bool changed = QUERN_TRY(handle_event(session, *event));
    if (!changed || !session.replicas.own) return StepOutcome::NothingHappened;
  }

  // When looking again there is no event, so the unreadable warning is logged with a default
  // sender.
  const auto view = read_watched(mode, event ? event->from : collab::Sender{});
  if (view == nullptr) return StepOutcome::NothingHappened;
  const auto instruction = find_instruction(view->body(), session.settings.name);
  // A handled block is skipped whatever its text now is, and only the first addressed paragraph is
  // considered, so a handled first paragraph hides any later ones.
  if (!instruction || mode.handled.contains(instruction->block)) return StepOutcome::NothingHappened;
  if (!settled(mode, *instruction, view->body()[instruction->index].text)) return StepOutcome::NothingHappened;
  // Checked after settling and before acting, so once a stop is asked for, no new instruction is
  // taken.
  if (platform::stop_signal() != 0) return StepOutcome::NothingHappened;  // asked to stop: none is taken now
  return act(mode, *view, *instruction);
}

Result<void> run_document_mode(DocumentMode& mode) {
  Session& session = mode.session;
  const Instant start = session.room.clock().now();
  while (true) {
    const StepOutcome outcome = QUERN_TRY(step(mode, kStepBudget));
    // The signal is checked only between steps, so an instruction being carried out is answered
    // before the loop returns.
    if (const int signal = platform::stop_signal(); signal != 0) {
      log::info(kSessionLog, "stopped on a signal", {{"signal", platform::signal_name(signal)}});
      return {};
    }
    if (outcome == StepOutcome::CarriedOut && session.settings.once) return {};
    // A zero `await_document` waits for ever. Otherwise the wait is measured from the start of
    // this loop, not from the last request for the document.
    if (!session.replicas.own && session.settings.await_document != Duration::zero() &&
        session.room.clock().now() - start >= session.settings.await_document) {
      return fail(document_wait_failure(session.settings));
    }
  }
}

}  // namespace quern::agent
