#include "apps/agent/src/startup/startup.h"

#include "apps/agent/src/document_mode/session_loop.h"
#include "apps/agent/src/room/room_link.h"
#include "apps/agent/src/task_runs/task_runs.h"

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
    result = task_runs ? run_task_runs(session) : run_document_mode(session);
  }  // the session is released here, which closes the room connection
  return result;
}

}  // namespace quern::agent
