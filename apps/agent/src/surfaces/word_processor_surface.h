// The word processor's surface: it claims the documents that open under the folio schema (last,
// since that test is the most general), publishes the word processor's directory with the
// agent's editing context, registers the word-processor operation type, denotes the document's
// single image as its content, announces each of its actions with the action's label and the
// text it touches, and applies them through one writer per replica.
#pragma once

#include <optional>
#include <string_view>

#include "apps/agent/src/surfaces/surface.h"
#include "apps/word-processor/src/action.h"
#include "apps/word-processor/src/apply.h"

namespace quern::agent {

inline constexpr std::string_view kWordProcessorApp = "ix.quern.word-processor";

const Surface& word_processor_surface();

// How a word-processor action is announced: its operation label, the resource (id
// "word-processor.edit", kind "word-processor.document", label "Word Processor"), and the text
// ranges or ids it touches.
ActionDescription describe_word_processor_action(const word_processor::WordProcessorAction& action);

// The word processor's applier for one replica: it keeps the replica's writer, so that a small
// edit of a large document costs what it touches. The applier's two rejections
// (word-processor/src/apply.h) are refusals; any other error is an engine failure.
class WordProcessorApplier final : public ReplicaApplier {
 public:
  Result<std::optional<Refused>> apply(const actions::EncodedAction& action, crdt::Document& document,
                                       std::string_view actor) override;
  // The same for an action already decoded (document mode's own edits of its document).
  Result<std::optional<Refused>> apply(const word_processor::WordProcessorAction& action, crdt::Document& document);

 private:
  word_processor::WriterHandle writer_;
};

// `applier` as the word processor's; null when it is another app's (or null).
WordProcessorApplier* word_processor_applier(ReplicaApplier* applier);

}  // namespace quern::agent
