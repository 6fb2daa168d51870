// Carrying a decision out in document mode: the refusal check, the steps in order (local
// operations through the action library, broker actions followed to a terminal state, the
// built-in recipes), pacing, the announcements of each operation, the stamped commits and
// change sets sent to the room, the answer written into the instruction paragraph, and the
// removal of that paragraph once everything went through. The run record is closed at the end
// whatever happened (run_record.h).
//
// Session thread only. The waits (broker answers, state polls, catalogue updates) are the only
// places outside the session step that poll the room (room/room_wait.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/src/document_mode/document_mode.h"
#include "apps/agent/src/document_mode/executor.h"
#include "apps/agent/src/document_mode/replies.h"
#include "apps/agent/src/execution/brokered_action.h"
#include "apps/agent/src/execution/local_action.h"
#include "apps/agent/src/planning/decision.h"
#include "apps/agent/src/planning/step_resolution.h"
#include "apps/agent/src/room/instruction.h"
#include "apps/agent/src/surfaces/surface.h"
#include "apps/word-processor/src/action.h"
#include "runtime/actions/action_context.h"
#include "runtime/folio/document_view.h"
#include "runtime/util/clock.h"
#include "runtime/util/error.h"

namespace quern::agent {

// The waits of carrying out. The defaults are the product's; tests may shorten them.
struct CarryOutTimings {
  BrokerTimings broker;                               // a brokered action's answers and polling
  Duration catalogue_wait = std::chrono::seconds(2);  // for an operation not yet offered
};

// What the steps of one decision share while they are carried out.
struct CarryingOut {
  DocumentMode& mode;
  Session& session;
  const CarryOutTimings& timings;
  std::string block;                       // the instruction paragraph
  std::set<std::string> fingerprints;      // "{operation}\0{arguments}" performed so far
  std::optional<PreviousResult> produced;  // what the previous step produced
  std::size_t performed = 0;
  // The operations the decision was expected to take when it began (recipes' counted on the
  // document as it was then); what a stopped instruction's reply counts against.
  std::size_t planned = 0;
  bool stopped = false;  // a signal asked the agent to stop; nothing more is performed
  // The steps are done and only the instruction paragraph's removal is left, which a stop does
  // not hold back.
  bool finishing = false;
};

// A step's verdict: done (nothing), or the reply to write over the instruction paragraph, which
// stops the decision.
using StepVerdict = std::optional<std::string>;

// Whether the next operation may be performed, asked before each one: the room must still be
// there (its loss is the error that ends the run, so that no edit goes into a dead connection and
// nothing is reported as done), and no signal may have asked the agent to stop (false then, and
// `stopped` is set: the operation in hand was finished, the next is not begun).
Result<bool> may_go_on(CarryingOut& work);

// Carries one operation out on `replica` by `apply` (the replica's applier) as every operation
// of a decision is: performed as both run modes perform one (execution/local_action.h), counted,
// logged under `what` when the surface gave it no label, added to the run when it changed the
// watched document, and paced. Nothing when the agent was asked to stop before it (`may_go_on`).
// A refusal is a verdict; an error is an engine failure or the room's loss.
Result<std::optional<Performed>> perform(CarryingOut& work, Replica& replica,
                                         const std::optional<ActionDescription>& description, std::string_view what,
                                         const ApplyOperation& apply);
// Document mode's own edit of the watched document (a recipe's, removing the instruction), the
// same way through the watched replica's word-processor applier.
Result<std::optional<Performed>> perform(CarryingOut& work, const word_processor::WordProcessorAction& action);

// The reply that says how far a stopped instruction got.
std::string stopped_reply(const CarryingOut& work);

// The watched document's body blocks, in order, as the session reads it (read once for each
// state of the document, room/watched_view.h). "no document" without a watched replica.
Result<std::shared_ptr<const std::vector<folio::model::Block>>> watched_paragraphs(Session& session);
// The ids of those blocks, in order; the text of the first with this id, nothing when none has
// it. Each reads only what it needs unless the session holds a read of the document's state.
Result<std::vector<std::string>> watched_block_ids(Session& session);
Result<std::optional<std::string>> watched_block_text(Session& session, std::string_view block);

// Replaces the whole text of the instruction paragraph with `text` (nothing when the paragraph
// is gone).
Result<void> write_reply(CarryingOut& work, std::string_view text);

// The decision carried out; the report says how it ended and what was written.
Result<CarryOutReport> carry_out(DocumentMode& mode, const Instruction& instruction, const Decision& decision,
                                 const CarryOutTimings& timings = {});

// The executor of document mode.
class CarryOutExecutor final : public Executor {
 public:
  explicit CarryOutExecutor(CarryOutTimings timings = {}) : timings_(timings) {}
  Result<CarryOutReport> carry_out(DocumentMode& mode, const Instruction& instruction,
                                   const Decision& decision) override;

 private:
  CarryOutTimings timings_;
};

}  // namespace quern::agent
