// Test doubles for document mode's seams: a planner that decides nothing and an executor that
// only notes the instruction, for tests of the session loop alone; and opening a run record by
// hand, for tests of the record alone.
#pragma once

#include <string>
#include <string_view>

#include "apps/agent/src/document_mode/carry_out.h"
#include "apps/agent/src/document_mode/document_mode.h"
#include "apps/agent/src/document_mode/executor.h"
#include "apps/agent/src/document_mode/run_record.h"
#include "apps/agent/src/planning/keywords.h"
#include "apps/agent/src/planning/planner.h"
#include "apps/agent/src/platform/log_targets.h"
#include "runtime/util/log.h"

namespace quern::agent::test {

// Decides nothing: no steps, decided by keywords, with the verdict on the model as summary
// ("switched off" under --no-model, otherwise "no api key").
class DefaultPlanner final : public Planner {
 public:
  Result<Decision> decide(const PlanningInput& input) override {
    Decision d;
    d.summary = input.settings.live ? "no api key" : "switched off";
    d.decided_by = DecidedBy::Keywords;
    return d;
  }
};

// Logs that the instruction was taken ("took the instruction; nothing carries its steps out
// yet") with `block`, `asked` and `steps`, closes the run record and reports `Noted`. Touches
// no document.
class DefaultExecutor final : public Executor {
 public:
  Result<CarryOutReport> carry_out(DocumentMode& mode, const Instruction& instruction,
                                   const Decision& decision) override {
    log::info(kSessionLog, "took the instruction; nothing carries its steps out yet",
              {{"block", instruction.block}, {"asked", instruction.request}, {"steps", decision.steps.size()}});
    mode.run.reset();
    return CarryOutReport{};
  }
};

// Opens document mode's run record (replacing any), as the session loop does when it acts.
inline void begin_run(DocumentMode& mode, std::string_view block, std::string request, std::string decision) {
  const auto& own = mode.session.replicas.own;
  if (!own) {
    RunRecord run;
    run.run_id = run_id_for(block);
    run.decision = decision.empty() ? "decision unavailable" : std::move(decision);
    run.request = std::move(request);
    mode.run = std::move(run);
    return;
  }
  mode.run = open_run(block, std::move(request), std::move(decision), own->document, own->actor);
}

// Document mode over `session` as start-up builds it when no model can be asked: the keyword
// vocabulary plans, carrying out executes.
struct KeywordDocumentMode {
  explicit KeywordDocumentMode(Session& session) : mode{session, {}, planner, executor, {}, {}, {}, {}, {}} {}
  KeywordPlanner planner;
  CarryOutExecutor executor;
  DocumentMode mode;
};

// Document mode over `session` with the planner and executor that do nothing.
struct IdleDocumentMode {
  explicit IdleDocumentMode(Session& session) : mode{session, {}, planner, executor, {}, {}, {}, {}, {}} {}
  DefaultPlanner planner;
  DefaultExecutor executor;
  DocumentMode mode;
};

}  // namespace quern::agent::test
