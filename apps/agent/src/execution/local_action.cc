/*
 * Carries out one local operation on a replica, with the room told before and after. When the
 * action is described, an invocation is announced first. The applier then runs inside
 * `edit_replica`, and the outcome is announced as failed, no change or completed. A refusal from
 * the applier is turned into a failing edit so the transaction rolls back, but it comes back to
 * the caller as a `Refused` result rather than as an error.
 */
#include "apps/agent/src/execution/local_action.h"

#include "apps/agent/src/execution/replica_edit.h"
#include "apps/agent/src/platform/log_targets.h"
#include "runtime/actions/invocation_id.h"
#include "runtime/util/log.h"

namespace quern::agent {

Result<Performed> perform_local(Session& session, Replica& replica, const LocalAction& action,
                                const ApplyOperation& apply) {
  std::optional<collab::Invocation> invocation;
  if (action.description) {
    const ActionDescription& d = *action.description;
    invocation = collab::Invocation{action.context_json, actions::InvocationId::generate().text(), d.label, d.resource,
                                    d.touched};
    session.room.send(collab::InvocationAnnounced{*invocation});
  }
  // Undescribed actions have no invocation, so announcing does nothing for them.
  auto announce = [&](collab::InvocationStatus status, std::string message) {
    if (invocation) session.room.send(collab::InvocationOutcome{*invocation, status, std::move(message)});
  };

  // Set inside the edit callback and read after `edit_replica` returns, so a rolled-back edit can
  // be told apart as a refusal or an engine error.
  std::optional<Refused> refused;
  auto edited = edit_replica(session, replica, action.message, [&](crdt::Document& document) -> Result<void> {
    refused = QUERN_TRY(apply(document));
    if (refused) return fail(refused->reason);  // rolls back whatever the applier began
    return {};
  });
  if (!edited) {
    announce(collab::InvocationStatus::Failed, edited.error().message());
    // A refusal is still announced as failed, with the reason as the message, yet it returns
    // success carrying that reason.
    if (refused) return Performed{Performed::Kind::Refused, refused->reason, std::nullopt};
    return std::unexpected(edited.error());
  }
  if (!edited->changed) {
    announce(collab::InvocationStatus::NoChange, std::string(kMadeNoChange));
    return Performed{Performed::Kind::NoChange, {}, std::nullopt};
  }
  if (!edited->stamped) {
    log::warn(kApplyLog,
              "this action closed its own transaction before the commit could be stamped, so its change carries no "
              "wall clock",
              {{"action", action.description ? action.description->label : std::string()}});
  }
  announce(collab::InvocationStatus::Completed, "");
  // Without a stamp, the first of the heads after the edit is reported as the change.
  return Performed{Performed::Kind::Changed, {}, edited->stamped ? *edited->stamped : edited->heads.front()};
}

}  // namespace quern::agent
