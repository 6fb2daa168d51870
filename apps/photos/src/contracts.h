// What the photos actions promise their callers: every action belongs to one class, which fixes
// its contract (role, risk, retry, reversibility), how it runs and what it returns; a command
// action also carries policy tags, plain words that say how it treats data ("device-local",
// "privacy-sensitive", ...). No photos action asks for confirmation.
//
//   class                 execution                  result  retry        risk  role   reversible
//   document action       Immediate                  None    AtMostOnce   Low   Write  as marked
//   presentation command  Immediate                  None    Idempotent   None  Read   no
//   immediate command     Immediate                  None    Idempotent   Low   Write  no
//   job command           Background, cancellable    Job     AtMostOnce   Low   Write  no
//   file action           Background, cancellable    Job     AtMostOnce   Low   Write  no
//
// Stateless; call from any thread.
#pragma once

#include <span>
#include <string_view>

#include "apps/photos/src/command.h"
#include "runtime/actions/action_spec.h"

namespace quern::photos {

enum class ActionClass { Document, Presentation, ImmediateCommand, JobCommand, FileAction };

// The action with its class's contract, execution and result; a document action is made
// reversible or not by `reversible`, the others never are.
actions::ActionSpec with_class(actions::ActionSpec action, ActionClass action_class, bool reversible = false);

struct CommandPolicy {
  ActionClass action_class;
  std::span<const std::string_view> tags;  // in order; static storage
};

// The class and policy tags of the action that carries `command`. ImportCameraMedia, which no
// action of the directory carries, is classed with the file imports.
CommandPolicy command_policy(const PhotosCommand& command);

}  // namespace quern::photos
