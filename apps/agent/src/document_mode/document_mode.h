// Document mode's state beside the session: the planner and executor start-up built for it, the
// catalogue of the moment, the instruction bookkeeping (paragraphs taken for good, addressed
// paragraphs waiting to settle), the latest decision and the open run record. A plain struct:
// the session loop, carrying out and the run record each keep their part of it. Session thread
// only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "apps/agent/src/catalogue/catalogue_cache.h"
#include "apps/agent/src/document_mode/run_record.h"
#include "apps/agent/src/planning/decision.h"
#include "apps/agent/src/planning/model/decision_mode.h"
#include "apps/agent/src/planning/planner.h"
#include "apps/agent/src/room/session.h"
#include "runtime/util/clock.h"

namespace quern::agent {

class Executor;  // executor.h

// An addressed paragraph seen but not yet settled: its full text and when it was seen so.
struct PendingParagraph {
  std::string text;
  Instant seen{};
};

struct DocumentMode {
  Session& session;
  DecisionMode decision_mode;  // whether a model can be asked, and which
  Planner& planner;
  Executor& executor;
  CatalogueCache catalogue;

  // Block ids of instruction paragraphs taken, for the life of the process.
  std::set<std::string, std::less<>> handled;
  // Addressed paragraphs waiting to settle, by block id.
  std::map<std::string, PendingParagraph, std::less<>> pending;
  std::optional<Decision> decision;  // the latest
  std::optional<RunRecord> run;      // open while an instruction is carried out
  // The watched document did not open under the folio schema when last read (it is not acted
  // on meanwhile).
  bool watched_unreadable = false;
  // Set once an instruction was carried out: the next step looks at the watched document before
  // it waits for an event, since what arrived while the instruction was carried out was merged
  // then and reported no change of its own.
  bool look_again = false;
};

}  // namespace quern::agent
