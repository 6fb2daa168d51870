/*
 * Supplies the Surface defaults and the registry-backed applier that `Surface::applier` returns
 * when a surface does not provide its own.
 */
#include "apps/agent/src/surfaces/surface.h"

namespace quern::agent {
namespace {

class RegistryApplier final : public ReplicaApplier {
 public:
  // Registration runs once, at construction, into a private registry. A failure does not throw;
  // instead it is recorded, and every later `apply` returns it as a refusal.
  explicit RegistryApplier(const Surface& surface) {
    auto registered = surface.register_operation_type(registry_);
    if (!registered) unusable_ = registered.error().message();
  }

  Result<std::optional<Refused>> apply(const actions::EncodedAction& action, crdt::Document& document,
                                       std::string_view actor) override {
    if (unusable_) return Refused{*unusable_};
    // Every registry error, including an unknown type or a payload that does not decode, is
    // reported as a refusal, never as an engine failure.
    auto applied = registry_.apply(action, document, actor);
    if (!applied) return Refused{applied.error().message()};
    return std::nullopt;
  }

 private:
  actions::ActionRegistry registry_;
  std::optional<std::string> unusable_;  // why the surface's type could not be registered
};

}  // namespace

actions::Directory Surface::document_directory(const crdt::Document&, const EditingContext&) const { return {}; }

Result<void> Surface::register_operation_type(actions::ActionRegistry&) const { return {}; }

std::optional<std::string> Surface::content(const crdt::Document&) const { return std::nullopt; }

std::vector<std::string> Surface::own_records(const crdt::Document&, const crdt::ActorId&) const { return {}; }

// The default ignores `view` and calls the two virtual hooks separately. An override of either
// hook is therefore used here, but each may read the document on its own.
DocumentSurvey Surface::survey(const crdt::Document& document, const EditingContext& context,
                               const folio::model::DocumentView*) const {
  return {document_directory(document, context), content(document)};
}

Result<std::optional<ActionDescription>> Surface::describe(const actions::EncodedAction&) const {
  return std::optional<ActionDescription>();
}

// The applier uses `*this` only while constructing and keeps just its registry afterwards.
std::unique_ptr<ReplicaApplier> Surface::applier() const { return std::make_unique<RegistryApplier>(*this); }

}  // namespace quern::agent
