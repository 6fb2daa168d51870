#include "apps/agent/src/startup/startup.h"

#include "apps/agent/src/document_mode/carry_out.h"
#include "apps/agent/src/document_mode/session_loop.h"
#include "apps/agent/src/planning/keywords.h"
#include "apps/agent/src/planning/model/decision_mode.h"
#include "apps/agent/src/planning/model_planner.h"
#include "apps/agent/src/platform/model_client.h"
#include "apps/agent/src/task_runs/task_runs.h"
#include "runtime/gateway/model_gateway.h"

namespace quern::agent {

SessionSettings settings_from_cli(const Cli& cli) {
  SessionSettings s;
  s.app = cli.app;
  s.name = cli.name;
  s.record = cli.record;
  s.workspace = cli.workspace;
  s.endpoint = cli.endpoint;
  s.pace = duration_from_millis(cli.pace_ms);
  s.model_timeout = duration_from_millis(cli.model_timeout_ms);
  s.await_document = duration_from_millis(cli.await_document_ms);
  s.settle = duration_from_millis(cli.settle_ms);
  s.once = cli.once;
  s.live = !cli.no_model;
  s.task_runs = cli.task_runs;
  return s;
}

ui::permissions::PermissionContext agent_permissions(const SessionSettings& settings) {
  return ui::permissions::PermissionContext::from_capabilities(
      {settings.name}, {ui::permissions::Grant{settings.name, settings.app, "invited"}});
}

Result<void> run(const Cli& cli) {
  SessionSettings settings = settings_from_cli(cli);
  auto permissions = agent_permissions(settings);
  const bool task_runs = settings.task_runs;
  Result<void> result;
  {
    Session session = QUERN_TRY(connect(std::move(settings), std::move(permissions)));
    DecisionMode decision_mode = choose_decision_mode(session.settings);
    log_decision_mode(decision_mode, session.settings);
    // The gateway keeps its connection to the provider for as long as the mode runs.
    gateway::ModelGateway gateway(decision_mode.config);
    if (task_runs) {
      platform::GatewayModelClient model(gateway);
      TaskRuns runs{session, TaskModel{&model, decision_mode.selection, session.settings.live}, {}};
      result = run_task_runs(runs);
    } else {
      // The planner asks a model through the gateway first and the keyword vocabulary when it
      // does not decide; both, and the executor, live as long as the mode.
      ModelPlanner planner(keyword_planner(), std::make_unique<platform::GatewayModelClient>(gateway));
      CarryOutExecutor executor;
      DocumentMode mode{session, std::move(decision_mode), planner, executor, {}, {}, {}, {}, {}};
      result = run_document_mode(mode);
    }
  }  // the session is released here, which closes the room connection
  return result;
}

}  // namespace quern::agent
