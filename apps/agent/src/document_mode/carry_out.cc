/*
 * Carries out one decision of document mode. A plan whose first deferred step comes before any
 * step that opens an application is refused whole. Otherwise the expected operations are counted,
 * and each resolved step runs in order: action steps are looked up in the catalogue and go to the
 * broker or through a replica's directory; recipe steps work on the watched document's paragraphs.
 * The first step that yields a reply ends the run. A `CarryingOut` record carries the shared
 * state: performed and planned counts, fingerprints of steps already done, what the last step
 * produced, and the stop flags. Every local edit goes through `perform`. The run ends by writing a
 * reply into the instruction block, or by removing that block when everything succeeded.
 */
#include "apps/agent/src/document_mode/carry_out.h"

#include <algorithm>
#include <functional>

#include "apps/agent/src/document_mode/recipes.h"
#include "apps/agent/src/document_mode/run_record.h"
#include "apps/agent/src/execution/local_action.h"
#include "apps/agent/src/execution/replica_edit.h"
#include "apps/agent/src/platform/log_targets.h"
#include "apps/agent/src/platform/stop_request.h"
#include "apps/agent/src/room/room_traffic.h"
#include "apps/agent/src/room/room_wait.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "runtime/actions/door.h"
#include "runtime/actions/invocation_id.h"
#include "runtime/actions/transport.h"
#include "runtime/folio/history.h"
#include "runtime/ui/history_source.h"
#include "runtime/util/log.h"
#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"

namespace quern::agent {
namespace {

// An empty string when there is no run context.
std::string context_json(const DocumentMode& mode) {
  auto context = run_context(mode);
  return context ? dump_json(context->to_json()) : std::string();
}

// The run context's change message takes precedence over the replica's pending one. With neither,
// the commit message is empty.
std::string commit_message(const DocumentMode& mode, const Replica& replica) {
  if (auto context = run_context(mode)) return context->change_message();
  return replica.pending_message.value_or("");
}

// The watched replica's word-processor applier, which document mode's own edits go through; the
// scratch one when the watched document is claimed by another app's surface (a chat document
// that also opens under the folio schema).
WordProcessorApplier& watched_writer(Replica& own, WordProcessorApplier& scratch) {
  // The scratch applier lives in the caller's frame, so the returned reference is valid only for
  // that call.
  WordProcessorApplier* applier = word_processor_applier(own.applier.get());
  return applier != nullptr ? *applier : scratch;
}

// A zero or negative pace means no sleep between operations.
void pace(Session& session) {
  if (session.settings.pace > Duration::zero()) session.room.clock().sleep_for(session.settings.pace);
}

std::string failure_reply(const CarryingOut& work, std::string_view reason) {
  return step_failure_reply(work.session.settings.name, reason);
}

// Whether an action step opens an application ("{app}.app#open", "app.{app}#open").
bool opens_application(const ResolvedStep& step) {
  const auto* action = std::get_if<InvokeStep>(&step);
  if (action == nullptr) return false;
  std::string_view id = action->operation;
  if (id.starts_with("broker:")) {
    const std::size_t colon = id.find(':', 7);
    if (colon == std::string_view::npos) return false;
    id.remove_prefix(colon + 1);
  }
  auto split = actions::door::split_operation_id(id);
  if (!split || split->second != "open") return false;
  const std::string_view resource = split->first;
  const std::size_t dot = resource.find('.');
  if (dot == std::string_view::npos) return false;
  return resource.substr(0, dot) == "app" || resource.substr(dot + 1) == "app";
}

// The offer the step names, waiting up to the catalogue wait for it to be published. Document
// events are held meanwhile, so that the session step sees the changes they bring.
Result<std::optional<FoundOffer>> find_offer_waiting(CarryingOut& work, std::string_view operation) {
  Session& session = work.session;
  // Fast path: the offer is already in the current catalogue, so nothing is waited for.
  if (auto found = work.mode.catalogue.find(session, operation)) return found;
  RoomWait wait(session, RoomWait::Documents::Hold);
  platform::Clock& clock = session.room.clock();
  const Instant deadline = clock.now() + work.timings.catalogue_wait;
  while (true) {
    const Instant now = clock.now();
    if (now >= deadline) return std::nullopt;
    // Only catalogue updates wake the check. A false result means the time ran out with no update.
    const bool got = QUERN_TRY(
        wait.until(deadline - now, [](const collab::CollabEvent& e) { return e.is<collab::CatalogueUpdate>(); }));
    if (!got) return std::nullopt;
    // New broker records change the catalogue's inputs, so this lookup sees a freshly built
    // catalogue.
    if (auto found = work.mode.catalogue.find(session, operation)) return found;
  }
}

// ---- The broker path.

// What the previous step produced for the next one: the resources a brokered success names, and
// its output.
PreviousResult produced_by(const BrokeredResult& result) {
  PreviousResult produced;
  produced.resources = produced_resources(result);
  if (!result.output.empty()) produced.value = result.output;
  return produced;
}

Result<StepVerdict> broker_step(CarryingOut& work, const std::string& operation, const FoundOffer& found,
                                const Json& arguments) {
  Session& session = work.session;
  // The stop and connection check comes before the request is sent, never after it.
  if (!QUERN_TRY(may_go_on(work))) return StepVerdict{stopped_reply(work)};
  const std::string invocation = actions::InvocationId::generate().text();
  const BrokeredResult result = QUERN_TRY(perform_brokered(
      session,
      collab::ActionRequest{0, found.participant.value_or(0), found.offer.resource_id, found.offer.action_name,
                            dump_json(arguments), context_json(work.mode), invocation},
      work.timings.broker));
  StepVerdict verdict;
  using Ending = BrokeredResult::Ending;
  // Only Succeeded leaves the verdict empty, which lets the decision continue. Every other ending
  // sets a reply that ends the run.
  switch (result.ending) {
    case Ending::Succeeded:
      log::info(kSessionLog, "broker action completed",
                {{"id", operation}, {"invocation_id", invocation}, {"output", result.output}});
      work.produced = produced_by(result);
      break;
    case Ending::Cancelled:
    case Ending::CancelledOnAsk: verdict = failure_reply(work, kActionCancelled); break;
    case Ending::Failed:
      verdict = failure_reply(work, result.state.message.empty() ? kActionFailed : result.state.message);
      break;
    case Ending::Unanswered: verdict = failure_reply(work, kBrokerSilent); break;
    case Ending::StatusUnanswered: verdict = failure_reply(work, kStatusUnobserved); break;
    case Ending::NotTerminal: verdict = failure_reply(work, kInvalidNonterminal); break;
    case Ending::PastDeadline: verdict = failure_reply(work, past_deadline_reason(operation)); break;
  }
  // Counted whatever the ending, because the request was already sent.
  ++work.performed;
  pace(session);
  return verdict;
}

// ---- The local path.

std::string door_failure_reason(const actions::door::DoorError& error) {
  using Kind = actions::door::DoorError::Kind;
  switch (error.kind()) {
    case Kind::NotFound: return std::string(kNamesNothing);
    case Kind::ConfirmationRequired: return std::string(kNeedsConfirmation);
    default: return error.display();
  }
}

Result<StepVerdict> local_step(CarryingOut& work, const std::string& operation, const FoundOffer& found,
                               const Json& arguments, const actions::Confirmation& confirmation) {
  Session& session = work.session;
  // The entry's app, a surface short name, selects the replica. An app not open here yields the
  // not-open reply.
  Replica* replica = session.replicas.find(found.app);
  if (replica == nullptr) return StepVerdict{failure_reply(work, kNotOpenHere)};
  const bool watched = session.replicas.is_watched(*replica);

  // The directory the offer was just found in, surveyed from the replica as it is now; it is
  // not used past the invocation, which changes nothing but the transport.
  std::optional<actions::Directory> read;
  // Reuses the catalogue's survey when it holds one for this document. Otherwise it surveys afresh
  // with a default context, kept in `read` so the pointer stays valid.
  const actions::Directory* directory = surveyed_directory(work.mode.catalogue.current(session), replica->document);
  if (directory == nullptr) directory = &read.emplace(replica->surface->document_directory(replica->document, {}));
  actions::LocalTransport transport;
  const std::string actor(replica->actor.bytes().begin(), replica->actor.bytes().end());
  // The door records the resulting changes in the local transport. They are applied to the replica
  // one by one below.
  auto invoked = actions::door::invoke_json_confirmed(*directory, found.offer.operation_id(), arguments, actor,
                                                      transport, confirmation);
  if (!invoked) {
    log::warn(kSessionLog, "refused: " + invoked.error().display(), {{"id", operation}});
    return StepVerdict{failure_reply(work, door_failure_reason(invoked.error()))};
  }

  const Surface& surface = *replica->surface;
  // Each change is a separate `perform`, so each one counts as an operation, and a refusal or
  // no-change stops the remaining changes.
  for (actions::ReplicatedAction& change : transport.take_changes()) {
    auto description = surface.describe(change.action);
    if (!description) return StepVerdict{error_reply(session.settings.name, description.error().to_string())};
    const auto done = QUERN_TRY(perform(work, *replica, *description, operation, [&](crdt::Document& d) {
      return replica->applier->apply(change.action, d, actor);
    }));
    if (!done) return StepVerdict{stopped_reply(work)};
    const Performed& performed = *done;
    if (performed.kind == Performed::Kind::Refused) return StepVerdict{failure_reply(work, performed.refusal)};
    if (performed.kind == Performed::Kind::NoChange) return StepVerdict{failure_reply(work, kChangedNothing)};
    // An edit of the watched document produces nothing for the next step; an edit of another
    // app's document produces the content that document now denotes.
    PreviousResult produced;
    if (!watched) {
      log::info(kSessionLog, "performed a discovered operation", {{"id", operation}});
      if (auto hash = surface.content(replica->document))
        produced.resources.push_back(actions::outcome::content_ref(*hash));
    }
    // Overwritten for each change, so the next step sees what the last change produced.
    work.produced = std::move(produced);
  }
  return StepVerdict{};
}

Result<StepVerdict> invoke_step(CarryingOut& work, const InvokeStep& step) {
  // Fills the step's content argument from what the previous step produced; a failure ends the run
  // with its message.
  auto arguments = bind_produced_content(step, work.produced);
  if (!arguments) return StepVerdict{failure_reply(work, arguments.error())};
  // Example: operation "p3#edit" with arguments {"text":"x"} gives "p3#edit", then a NUL, then the
  // arguments' JSON. The NUL keeps the operation and the argument text from running together.
  std::string fingerprint = step.operation;
  fingerprint.push_back('\0');
  fingerprint += dump_json(*arguments);
  if (work.fingerprints.contains(fingerprint)) {
    log::debug(kSessionLog, "skipped a step already performed in this decision", {{"id", step.operation}});
    return StepVerdict{};
  }
  auto found = QUERN_TRY(find_offer_waiting(work, step.operation));
  if (!found) return StepVerdict{failure_reply(work, kNamesNothing)};
  // Recorded only once the offer is found, just before it is carried out.
  work.fingerprints.insert(std::move(fingerprint));
  if (found->participant) return broker_step(work, step.operation, *found, *arguments);
  return local_step(work, step.operation, *found, *arguments, step.confirmation);
}

std::optional<std::size_t> position_of(std::span<const folio::model::Block> paragraphs, std::string_view block) {
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (paragraphs[i].id == block) return i;
  }
  return std::nullopt;
}

// The operations the steps are expected to take: one for an action step, a recipe's on the
// document as it is now; a step named twice counts once, as it is carried out once.
std::size_t planned_operations(const Decision& decision, std::span<const folio::model::Block> paragraphs,
                               std::size_t position) {
  // Example: steps [invoke, Table, invoke, Table] count 2 for the invoke steps plus the table
  // recipe's operations once, since the set admits the second Table only once.
  std::size_t planned = 0;
  std::set<Recipe> recipes;
  for (const ResolvedStep& step : decision.steps) {
    if (std::holds_alternative<InvokeStep>(step)) ++planned;
    const auto* recipe = std::get_if<RecipeStep>(&step);
    if (recipe != nullptr && recipes.insert(recipe->recipe).second) {
      planned += recipe_operations(recipe->recipe, paragraphs, position);
    }
  }
  return planned;
}

Result<StepVerdict> recipe_step(CarryingOut& work, Recipe recipe) {
  // Re-read at each recipe step, so a recipe sees the edits of the steps before it.
  const auto read = QUERN_TRY(watched_paragraphs(work.session));
  const std::span<const folio::model::Block> paragraphs = *read;
  // When the instruction block is gone, the position falls to the end of the body.
  const std::size_t position = position_of(paragraphs, work.block).value_or(paragraphs.size());
  switch (recipe) {
    case Recipe::Table: return table_recipe(work, paragraphs, position);
    case Recipe::Caption: return caption_recipe(work, paragraphs);
    case Recipe::Heading: return heading_recipe(work, paragraphs, position);
  }
  // Only a value outside the three recipes reaches here, and it yields an empty verdict.
  return StepVerdict{};
}

}  // namespace

namespace {

// `read` of the watched document, with the errors of reading it.
template <typename Read>
auto read_watched(Session& session, Read read) -> decltype(read(session.replicas.own->document)) {
  // Both failures come back as error results, with the read's own error wrapped in the message.
  if (!session.replicas.own) return fail("no document");
  auto got = read(session.replicas.own->document);
  if (!got) return fail("the document has no folio schema: " + got.error().to_string());
  return got;
}

}  // namespace

Result<std::shared_ptr<const std::vector<folio::model::Block>>> watched_paragraphs(Session& session) {
  return read_watched(session, [&](const crdt::Document& d) { return session.replicas.watched_view.body(d); });
}

Result<std::vector<std::string>> watched_block_ids(Session& session) {
  return read_watched(session, [&](const crdt::Document& d) { return session.replicas.watched_view.body_ids(d); });
}

Result<std::optional<std::string>> watched_block_text(Session& session, std::string_view block) {
  return read_watched(session,
                      [&](const crdt::Document& d) { return session.replicas.watched_view.block_text(d, block); });
}

// A lost connection is returned as an error. The stop signal is ignored once finishing, so the
// final block removal still happens. Once set, `stopped` stays set.
Result<bool> may_go_on(CarryingOut& work) {
  QUERN_TRY(work.session.room.check_connection());
  if (platform::stop_signal() != 0 && !work.finishing) work.stopped = true;
  return !work.stopped;
}

std::string stopped_reply(const CarryingOut& work) {
  // The max keeps the total from falling below the count: 5 performed against 3 planned reads as 5
  // of 5.
  return error_reply(work.session.settings.name, stopped_text(work.performed, std::max(work.planned, work.performed)));
}

Result<std::optional<Performed>> perform(CarryingOut& work, Replica& replica,
                                         const std::optional<ActionDescription>& description, std::string_view what,
                                         const ApplyOperation& apply) {
  Session& session = work.session;
  if (!QUERN_TRY(may_go_on(work))) return std::nullopt;
  const std::string label = description ? description->label : std::string(what);
  auto performed = perform_local(
      session, replica, LocalAction{description, context_json(work.mode), commit_message(work.mode, replica)}, apply);
  // Counted even when the edit fails, is refused or changes nothing.
  ++work.performed;
  if (!performed) {
    log::warn(kSessionLog, label + " failed", {{"block", work.block}, {"error", performed.error().to_string()}});
  } else if (performed->kind == Performed::Kind::Refused) {
    log::warn(kSessionLog, label + " was refused", {{"block", work.block}, {"error", performed->refusal}});
  } else if (performed->kind == Performed::Kind::NoChange) {
    log::warn(kSessionLog, label + " changed nothing", {{"block", work.block}});
  } else {
    log::info(kSessionLog, "applied " + label, {{"block", work.block}});
    if (session.replicas.is_watched(replica)) {
      // Only watched-replica edits become history steps, each keyed by its change hash.
      add_step(work.mode, label, ui::history_source::entry_id_from_hash(*performed->change));
    }
  }
  pace(session);
  // The error is logged and paced before it is returned.
  if (!performed) return std::unexpected(std::move(performed).error());
  return std::optional<Performed>(std::move(*performed));
}

// Edits the watched document. The description comes from the action itself, so the fallback label
// is empty.
Result<std::optional<Performed>> perform(CarryingOut& work, const word_processor::WordProcessorAction& action) {
  Replica& own = *work.session.replicas.own;
  WordProcessorApplier scratch;
  WordProcessorApplier& writer = watched_writer(own, scratch);
  return perform(work, own, describe_word_processor_action(action), {},
                 [&](crdt::Document& document) { return writer.apply(action, document); });
}

// The reply replaces the block's whole text: for a block reading "add a table" (11 characters) the
// splice runs from 0 over 11 characters. Failures are only logged, so a reply that cannot be
// written never fails the run. A block already gone gets nothing.
Result<void> write_reply(CarryingOut& work, std::string_view text) {
  Session& session = work.session;
  const auto read = watched_block_text(session, work.block);
  if (!read) {
    log::warn(kSessionLog, "the reply could not be written",
              {{"block", work.block}, {"error", read.error().to_string()}});
    return {};
  }
  const std::optional<std::string>& current = *read;
  if (!current) return {};
  Replica& own = *session.replicas.own;
  const word_processor::SpliceText splice{folio::model::Region::Body, work.block, 0, unicode::char_count(*current),
                                          std::string(text)};
  WordProcessorApplier scratch;
  WordProcessorApplier& writer = watched_writer(own, scratch);
  auto written =
      edit_replica(session, own, commit_message(work.mode, own), [&](crdt::Document& document) -> Result<void> {
        auto refused = QUERN_TRY(writer.apply(splice, document));
        if (refused) return fail(refused->reason);
        return {};
      });
  if (!written) {
    log::warn(kSessionLog, "the reply could not be written",
              {{"block", work.block}, {"error", written.error().to_string()}});
  }
  return {};
}

Result<CarryOutReport> carry_out(DocumentMode& mode, const Instruction& instruction, const Decision& decision,
                                 const CarryOutTimings& timings) {
  Session& session = mode.session;
  CarryingOut work{mode, session, timings, instruction.block, {}, std::nullopt, 0, 0, false, false};
  CarryOutReport report;
  auto finish = [&](Ending ending, std::optional<std::string> reply) -> Result<CarryOutReport> {
    // Nothing is answered or recorded into a room that is gone: its loss ends the run here.
    QUERN_TRY(session.room.check_connection());
    if (reply) QUERN_TRY(write_reply(work, *reply));
    QUERN_TRY(finish_run(mode));
    report.ending = ending;
    report.performed = work.performed;
    report.reply = std::move(reply);
    return report;
  };
  // A participant may change the document while the agent waits on the room; one that no longer
  // opens under the schema is not edited further, nor answered in.
  auto document_lost = [&](const Error& error) {
    log::warn(kSessionLog, "the document no longer opens under the folio schema; the rest of the instruction is left",
              {{"block", work.block}, {"error", error.to_string()}});
    return finish(Ending::FailedPartWay, std::nullopt);
  };

  // With no watched document the run is reset and nothing is counted or answered.
  if (!session.replicas.own) {
    mode.run.reset();
    return fail("no document");
  }
  // Edits made during the run then commit under the run's change message.
  if (auto context = run_context(mode)) session.replicas.own->pending_message = context->change_message();
  {
    // The planned count is taken once, on the document as it is before any step.
    const auto read = QUERN_TRY(watched_paragraphs(session));
    const std::span<const folio::model::Block> paragraphs = *read;
    work.planned =
        planned_operations(decision, paragraphs, position_of(paragraphs, work.block).value_or(paragraphs.size()));
  }

  // Refusal: a deferred step not preceded by a step that opens an application.
  bool opened = false;
  // Example: [open "sheet.app", deferred] passes the check, while [deferred, open "sheet.app"] is
  // refused before anything is touched.
  for (const ResolvedStep& step : decision.steps) {
    if (opens_application(step)) opened = true;
    const auto* deferred = std::get_if<DeferredStep>(&step);
    if (deferred == nullptr || opened) continue;
    log::warn(kSessionLog, "refused a sequence whole; nothing was touched",
              {{"what", deferred->text}, {"steps", decision.steps.size()}});
    return finish(Ending::Refused, refusal_reply(session.settings.name, deferred->text));
  }

  for (const ResolvedStep& step : decision.steps) {
    if (!QUERN_TRY(may_go_on(work))) return finish(Ending::Stopped, stopped_reply(work));
    // Each step first confirms the document still reads under the folio schema. If it no longer
    // does, the run ends part-way with no reply.
    if (auto read = watched_paragraphs(session); !read) return document_lost(read.error());
    StepVerdict verdict;
    if (const auto* invoke = std::get_if<InvokeStep>(&step)) {
      verdict = QUERN_TRY(invoke_step(work, *invoke));
    } else if (const auto* recipe = std::get_if<RecipeStep>(&step)) {
      // A recipe named twice in one decision is carried out once, like a repeated operation.
      std::string fingerprint(recipe_name(recipe->recipe));
      // "\0{}", three bytes, matches an action fingerprint whose arguments are an empty object.
      fingerprint += std::string_view("\0{}", 3);
      if (!work.fingerprints.insert(std::move(fingerprint)).second) continue;
      verdict = QUERN_TRY(recipe_step(work, recipe->recipe));
    } else {
      // A deferred step that passed the refusal check still cannot be carried out, and its reply
      // ends the run.
      verdict = unresolved_reply(session.settings.name, std::get<DeferredStep>(step).text);
    }
    // A verdict holding a reply ends the run, as Stopped when the stop flag was set during the
    // step.
    if (verdict) return finish(work.stopped ? Ending::Stopped : Ending::FailedPartWay, std::move(verdict));
  }

  // When the instruction block is still present after every step, it is removed. `finishing` keeps
  // a stop signal from interrupting that removal.
  const auto remains = watched_block_text(session, work.block);
  if (!remains) return document_lost(remains.error());
  if (*remains) {
    work.finishing = true;
    QUERN_TRY(perform(work, word_processor::RemoveBlocks{{work.block}}));
  }
  return finish(Ending::Completed, std::nullopt);
}

// Forwards to the free function with the timings this executor holds.
Result<CarryOutReport> CarryOutExecutor::carry_out(DocumentMode& mode, const Instruction& instruction,
                                                   const Decision& decision) {
  return agent::carry_out(mode, instruction, decision, timings_);
}

}  // namespace quern::agent
