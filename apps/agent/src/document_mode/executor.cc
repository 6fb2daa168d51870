/*
 * Logs a taken instruction and closes the run record without performing any step, so the report
 * keeps its default ending, Noted, and zero operations; `default_executor` hands out the carry-out
 * executor instead.
 */
#include "apps/agent/src/document_mode/executor.h"

#include "apps/agent/src/document_mode/carry_out.h"
#include "apps/agent/src/room/session.h"
#include "runtime/util/log.h"

namespace quern::agent {

Result<CarryOutReport> DefaultExecutor::carry_out(Session& session, const Instruction& instruction,
                                                  const Decision& decision) {
  log::info("quern_agent::session", "took the instruction; nothing carries its steps out yet",
            {{"block", instruction.block}, {"asked", instruction.request}, {"steps", decision.steps.size()}});
  session.run.reset();
  return CarryOutReport{};
}

std::unique_ptr<Executor> default_executor() { return carry_out_executor(); }

}  // namespace quern::agent
