/*
 * Builds and closes the record of one taken instruction. `open_run` fills the id, the request, the
 * decision and the version being answered, and `run_context` turns a record into the context that
 * labels commits. `add_step` appends only while `DocumentMode::run` holds a record, so it does
 * nothing before `open_run` or after `finish_run`. `finish_run` moves the run out of the mode,
 * sets the own replica's pending message and, when there are steps, records the run through
 * `edit_replica`.
 */
#include "apps/agent/src/document_mode/run_record.h"

#include "apps/agent/src/document_mode/document_mode.h"
#include "apps/agent/src/execution/replica_edit.h"
#include "apps/agent/src/platform/log_targets.h"
#include "runtime/util/log.h"

namespace quern::agent {

std::string run_id_for(std::string_view block) { return "agent-run:" + std::string(block); }

std::optional<folio::history::Version> latest_version_not_by(const crdt::Document& document,
                                                             const crdt::ActorId& agent) {
  auto versions = folio::history::versions(document, agent.to_hex_string());
  // Iterating in reverse visits the newest version first, so the first match is the latest one
  // that is neither genesis nor flagged `by_self`.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (folio::history::is_schema_genesis(*it) || it->by_self) continue;
    return std::move(*it);
  }
  return std::nullopt;
}

RunRecord open_run(std::string_view block, std::string request, std::string decision, const crdt::Document& watched,
                   const crdt::ActorId& agent) {
  RunRecord run;
  run.run_id = run_id_for(block);
  // An empty summary is replaced, so the history never shows a blank decision.
  run.decision = decision.empty() ? std::string(kDecisionUnavailable) : std::move(decision);
  run.request = std::move(request);
  // When every version is genesis or the agent's, both `assigned_by` fields stay empty and
  // `run_context` adds no "assigned-by" facet.
  if (auto v = latest_version_not_by(watched, agent)) {
    run.assigned_by_version = v->hash_hex;
    run.assigned_by = ui::history_source::entry_id_from_hash(v->hash);
  }
  return run;
}

actions::ActionContext run_context(const SessionSettings& settings, const RunRecord& run) {
  actions::ActionContext context;
  context.action_label = std::string(kRunLabel);
  context.app = actions::ActionApp{settings.app, std::string(kRunAppLabel)};
  const std::string resource = settings.record.value_or(std::string(kActiveDocument));
  context.resource = actions::ActionResource{resource, "document", resource};
  context.purpose = actions::context::nonempty(run.request);
  context.group = actions::ActionGroup{run.run_id, run.request, "agent-run"};
  if (run.assigned_by) context = std::move(context).with_facet("assigned-by", *run.assigned_by);
  return context;
}

std::optional<actions::ActionContext> run_context(const DocumentMode& mode) {
  if (!mode.run) return std::nullopt;
  return run_context(mode.session.settings, *mode.run);
}

void add_step(DocumentMode& mode, std::string label, std::string entry) {
  if (!mode.run) return;
  mode.run->steps.push_back({std::move(label), std::move(entry)});
}

Result<void> finish_run(DocumentMode& mode) {
  Session& session = mode.session;
  // Moving from an optional leaves it engaged with a moved-from value, so the reset below is what
  // actually closes the run. The run is closed even when recording fails, and later `add_step`
  // calls do nothing.
  std::optional<RunRecord> run = std::move(mode.run);
  mode.run.reset();
  if (session.replicas.own && run) {
    Replica& own = *session.replicas.own;
    const actions::ActionContext context = run_context(session.settings, *run);
    // The message is set before the edit and cleared only on success, so it stays pending on the
    // own replica when there are no steps or recording fails.
    own.pending_message = context.change_message();
    if (!run->steps.empty()) {
      auto recorded = edit_replica(session, own, *own.pending_message, [&](crdt::Document& document) {
        return ui::history_source::runs::record_run_with_details(document, run->run_id, own.actor.to_hex_string(),
                                                                 run->assigned_by, run->steps);
      });
      if (recorded) {
        log::info(kSessionLog, "recorded the run", {{"run", run->run_id}, {"steps", run->steps.size()}});
        own.pending_message.reset();
      } else {
        log::debug(kSessionLog, "the run could not be recorded",
                   {{"run", run->run_id}, {"error", recorded.error().to_string()}});
      }
    }
  }
  // Other replicas' pending messages are cleared even when no run was open, so their later commits
  // carry no run context.
  for (auto& [key, replica] : session.replicas.others) replica.pending_message.reset();
  // Always succeeds: a recording error is only logged at debug level.
  return {};
}

}  // namespace quern::agent
