/*
 * Adapts the word processor to the surface interface. Each hook loads the document's view at most
 * once and passes it to the static helpers `directory_over` and `content_over`. This lets `survey`
 * reuse a caller's view, or one freshly loaded view, for both reads. The static `decode` is shared
 * by `describe` and by WordProcessorApplier. That applier keeps one writer across calls on its
 * replica and separates refusals from engine errors. Every action is announced on one fixed
 * editing resource, with its touched targets converted to their wire form.
 */
#include "apps/agent/src/surfaces/word_processor_surface.h"

#include <string>
#include <vector>

#include "apps/agent/src/platform/log_targets.h"
#include "apps/word-processor/src/action_json.h"
#include "apps/word-processor/src/action_summary.h"
#include "apps/word-processor/src/command.h"
#include "apps/word-processor/src/directory.h"
#include "apps/word-processor/src/editor_context.h"
#include "apps/word-processor/src/view.h"
#include "runtime/folio/history.h"
#include "runtime/folio/schema.h"
#include "runtime/util/log.h"
#include "runtime/util/quote.h"

namespace quern::agent {
namespace {

// Ranges become text ranges on the "document" target, and id lists pass through unchanged;
// otherwise nothing is touched.
collab::Touched to_wire(const word_processor::TouchedTargets& touched) {
  if (const auto* ranges = std::get_if<std::vector<word_processor::DocumentRange>>(&touched)) {
    std::vector<collab::TextRange> out;
    for (const auto& r : *ranges) out.push_back(collab::TextRange{"document", r.block, r.start, r.end});
    return out;
  }
  if (const auto* ids = std::get_if<std::vector<std::string>>(&touched)) return *ids;
  return collab::NothingTouched{};
}

class WordProcessorSurface final : public Surface {
 public:
  WordProcessorSurface() : Surface(kWordProcessorApp, "the word processor", "word-processor", true) {}

  // This claims any document that folio opens. Being claimed last, it receives only documents the
  // other surfaces declined.
  bool claims(const crdt::Document& document) const override { return folio::model::open(document).has_value(); }

  // The tree rooted at "word-processor.document", built with the agent's editing context and
  // the editor defaults (caret on the first body block, blocks the caret block, no search hits).
  actions::Directory document_directory(const crdt::Document& document, const EditingContext& context) const override {
    auto view = word_processor::load_view(document);
    // If the view fails to load, a directory is still built from the document alone.
    return directory_over(document, view ? &*view : nullptr, context);
  }

  Result<void> register_operation_type(actions::ActionRegistry& registry) const override {
    return word_processor::register_action_type(registry);
  }

  // The document's single image, when there is exactly one, as stored in the blob store.
  std::optional<std::string> content(const crdt::Document& document) const override {
    auto view = word_processor::load_view(document);
    // Without a view there is no content, and nothing is logged.
    if (!view) return std::nullopt;
    return content_over(document, *view);
  }

  DocumentSurvey survey(const crdt::Document& document, const EditingContext& context,
                        const folio::model::DocumentView* view) const override {
    // The caller's view is used for both reads and nothing is loaded. It must reflect the
    // document's current state.
    if (view != nullptr) return {directory_over(document, view, context), content_over(document, *view)};
    auto loaded = word_processor::load_view(document);
    // This matches what the two separate hooks give when no view loads: a directory without a
    // view, and no content.
    if (!loaded) return {directory_over(document, nullptr, context), std::nullopt};
    return {directory_over(document, &*loaded, context), content_over(document, *loaded)};
  }

  // The revisions the actor committed, by their resource ids.
  std::vector<std::string> own_records(const crdt::Document& document, const crdt::ActorId& actor) const override {
    std::vector<std::string> out;
    // The history is read for the actor's hex id, and only versions marked `by_self` count. Each
    // resource id is the revision prefix followed by the version hash in hex.
    for (const folio::history::Version& v : folio::history::versions(document, actor.to_hex_string())) {
      if (v.by_self) out.push_back(std::string(word_processor::kRevisionResourcePrefix) + v.hash_hex);
    }
    return out;
  }

  Result<std::optional<ActionDescription>> describe(const actions::EncodedAction& action) const override {
    // A decode failure is returned as `describe`'s error, meaning the payload is not a
    // word-processor action.
    auto decoded = QUERN_TRY(decode(action));
    return std::optional<ActionDescription>(describe_word_processor_action(decoded));
  }

  std::unique_ptr<ReplicaApplier> applier() const override { return std::make_unique<WordProcessorApplier>(); }

  // This is static so that WordProcessorApplier, outside the class, can use it in this file.
  static Result<word_processor::WordProcessorAction> decode(const actions::EncodedAction& action) {
    if (action.operation_type != word_processor::kActionOperationType) {
      return fail("no operation type " + quote_escaped(action.operation_type) + " is registered here");
    }
    return word_processor::action_from_json(action.payload);
  }

 private:
  static actions::Directory directory_over(const crdt::Document& document, const folio::model::DocumentView* view,
                                           const EditingContext& context) {
    word_processor::EditorContext editor;
    // An absent caret is passed as an empty string; `with_agent_defaults` then completes the
    // context from the view, which may be null.
    editor.caret_block = context.caret_block.value_or("");
    editor.blocks = context.blocks;
    editor = word_processor::with_agent_defaults(view, std::move(editor));
    // The view-less overload of `directory` is used when no view could be loaded.
    if (view == nullptr) return {word_processor::directory(document, editor)};
    return {word_processor::directory(document, *view, editor)};
  }

  static std::optional<std::string> content_over(const crdt::Document& document,
                                                 const folio::model::DocumentView& view) {
    auto content = word_processor::single_image_content(document, view);
    // Any failure to produce the image's content is logged at warning level and treated as no
    // content; it is never propagated.
    if (content) return *content;
    log::warn(kSurfaceLog, "cannot store the document's image in the blob store",
              {{"error", content.error().to_string()}});
    return std::nullopt;
  }
};

}  // namespace

const Surface& word_processor_surface() {
  // This is the one shared instance, built on first call with thread-safe static initialisation.
  static const WordProcessorSurface surface;
  return surface;
}

ActionDescription describe_word_processor_action(const word_processor::WordProcessorAction& action) {
  // The resource is the same for every action; only the label and the touched targets vary.
  return ActionDescription{word_processor::operation_label(action),
                           collab::ResourceRef{"word-processor.edit", "word-processor.document", "Word Processor"},
                           to_wire(word_processor::touched_targets(action))};
}

Result<std::optional<Refused>> WordProcessorApplier::apply(const actions::EncodedAction& action,
                                                           crdt::Document& document, std::string_view) {
  auto decoded = WordProcessorSurface::decode(action);
  // A wrong type or an undecodable payload is a refusal, as on the registry path. The actor is
  // ignored.
  if (!decoded) return Refused{decoded.error().message()};
  return apply(*decoded, document);
}

Result<std::optional<Refused>> WordProcessorApplier::apply(const word_processor::WordProcessorAction& action,
                                                           crdt::Document& document) {
  // `writer_` persists across calls, so its block caches are reused for this applier's replica.
  auto applied = word_processor::apply_word_processor_action(action, document, writer_);
  if (applied) return std::optional<Refused>();
  // Only the word processor's rejections are refusals; every other error is an engine failure,
  // with earlier writes left in the caller's transaction.
  if (word_processor::is_rejection(applied.error())) return Refused{applied.error().message()};
  return std::unexpected(applied.error());
}

WordProcessorApplier* word_processor_applier(ReplicaApplier* applier) {
  // `dynamic_cast` yields null both for another app's applier and for a null pointer.
  return dynamic_cast<WordProcessorApplier*>(applier);
}

}  // namespace quern::agent
