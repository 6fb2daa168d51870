// The executor seam of document mode: carries a decision out on the replicas and answers in the
// document. The session loop calls it once per taken instruction, after logging the decision,
// storing it and opening the run record (`DocumentMode::run`); whatever the executor reports,
// the loop reports that an instruction was carried out (which ends a run under --once). The
// executor closes the run record before it returns.
//
// Called on the session thread with document mode's state: carrying out edits the replicas,
// sends to the room, paces, and may wait on room events (room/room_wait.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "apps/agent/src/document_mode/document_mode.h"
#include "apps/agent/src/planning/decision.h"
#include "apps/agent/src/room/instruction.h"
#include "runtime/util/error.h"

namespace quern::agent {

enum class Ending {
  Completed,      // every step went through; the instruction paragraph was removed
  Refused,        // part of it was not understood; nothing was touched, the reply says which
  FailedPartWay,  // a step failed; earlier steps stay, the reply says why
  Stopped,        // a signal asked the agent to stop; earlier steps stay, the reply says how far it got
  Noted,          // taken and logged only: nothing carried its steps out
};

struct CarryOutReport {
  Ending ending = Ending::Noted;
  std::size_t performed = 0;         // operations performed
  std::optional<std::string> reply;  // the text written over the instruction paragraph
};

class Executor {
 public:
  virtual ~Executor() = default;
  // An error ends the run (a lost connection, "no document", an engine failure); a step that
  // fails is an ending, not an error.
  virtual Result<CarryOutReport> carry_out(DocumentMode& mode, const Instruction& instruction,
                                           const Decision& decision) = 0;
};

}  // namespace quern::agent
