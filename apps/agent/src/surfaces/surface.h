// The interface each app surface implements: the surface names its app (package id, the label
// used in sentences, the short name that keys other-app replicas), recognises the app's
// documents, and gives planning and carrying out their way in: the action directory over a
// document, the app's operation type for an action registry, the content a document denotes,
// how one of its encoded actions is announced, and the applier that carries its actions out on
// a replica. The table of surfaces is surface_table.h; each app's adapter has its own file.
//
// The defaults describe an app the agent only recognises: nothing published, no operation
// type, no content, actions carried out unannounced through the registry.
//
// Surfaces hold no state, so they may be used from any thread; the hooks read the document they
// are given and run on the thread that owns it. An applier belongs to one replica and its thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/action_registry.h"
#include "runtime/actions/encoder.h"
#include "runtime/actions/resource.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/document_view.h"
#include "runtime/util/error.h"

namespace quern::agent {

// Where the agent stands in a document when it asks for the document's directory. Each surface
// turns it into its app's own context and fills in its defaults (the word processor's caret is
// the first body block when none is named).
struct EditingContext {
  std::optional<std::string> caret_block;
  std::vector<std::string> blocks;  // the blocks block-level actions apply to; empty: the caret block
};

// A document's directory and the content it denotes, read together.
struct DocumentSurvey {
  actions::Directory directory;
  std::optional<std::string> content;
};

// How one encoded action is announced to the room before it is carried out: the label people
// read, the resource it acts on, and what it touches.
struct ActionDescription {
  std::string label;
  collab::ResourceRef resource;
  collab::Touched touched;
  bool operator==(const ActionDescription&) const = default;
};

// The app's rules refused an action: the document is as it was; `reason` is the text people read.
struct Refused {
  std::string reason;
};

// Carries the encoded actions of an app's operation type out on one replica, inside the caller's
// open transaction (the caller sets the actor, commits, and reads from the heads whether anything
// changed). It may keep between calls what it can reuse for that replica (the word processor
// keeps its writer with its block caches).
class ReplicaApplier {
 public:
  virtual ~ReplicaApplier() = default;
  // Nothing when the action was carried out; the refusal when the app's rules refused it. An
  // error is an engine failure, with whatever was written before it left in the transaction.
  virtual Result<std::optional<Refused>> apply(const actions::EncodedAction& action, crdt::Document& document,
                                               std::string_view actor) = 0;
};

class Surface {
 public:
  virtual ~Surface() = default;

  // The app's manifest package id, e.g. "ix.quern.photos".
  std::string_view app() const { return app_; }
  // How the agent names the app in sentences: "the photo editor".
  std::string_view label() const { return label_; }
  // Keys the other-app replicas and forms their actor ("{name}#{short}"): "photos".
  std::string_view short_name() const { return short_; }
  // Consulted only after every other surface declined (its test is the most general).
  bool claimed_last() const { return claimed_last_; }

  // Whether the document is one of this app's.
  virtual bool claims(const crdt::Document& document) const = 0;
  // The app's action directory over the document; empty when the app publishes nothing there.
  virtual actions::Directory document_directory(const crdt::Document& document, const EditingContext& context) const;
  // Enters the app's operation type, with the decoder of its payload and its applier, into the
  // registry.
  virtual Result<void> register_operation_type(actions::ActionRegistry& registry) const;
  // The content hash (in the blob store) of the content the document denotes, for a step that
  // consumes what an earlier one produced; nothing when it denotes none.
  virtual std::optional<std::string> content(const crdt::Document& document) const;
  // Both of the above, as one read of the document where the surface can share it. `view`, when
  // not null, is the document's folio view at its current state as the caller already read it;
  // a surface that reads its documents that way builds on it instead of reading again.
  virtual DocumentSurvey survey(const crdt::Document& document, const EditingContext& context,
                                const folio::model::DocumentView* view) const;
  // The ids of the directory's resources that only record work `actor` did (the word processor's
  // revisions committed under it): what the agent did itself, which a request is never about
  // carrying out again. None by default.
  virtual std::vector<std::string> own_records(const crdt::Document& document, const crdt::ActorId& actor) const;
  // How one of the app's encoded actions is announced; nothing when the app's actions are
  // carried out unannounced. An error when the payload is not an action of the app's.
  virtual Result<std::optional<ActionDescription>> describe(const actions::EncodedAction& action) const;
  // A fresh applier for one replica of the app's documents. By default the app's operation type
  // through a registry, whose every error (an unknown type, a payload that does not decode, the
  // applier's error) is a refusal.
  virtual std::unique_ptr<ReplicaApplier> applier() const;

 protected:
  Surface(std::string_view app, std::string_view label, std::string_view short_name, bool claimed_last)
      : app_(app), label_(label), short_(short_name), claimed_last_(claimed_last) {}

 private:
  std::string_view app_;
  std::string_view label_;
  std::string_view short_;
  bool claimed_last_;
};

// The surface of an app the agent recognises the documents of and nothing more: every other hook
// is the default. For an app whose adapter is not written yet.
class RecognisingSurface final : public Surface {
 public:
  using Claims = bool (*)(const crdt::Document& document);
  RecognisingSurface(std::string_view app, std::string_view label, std::string_view short_name, Claims claims)
      : Surface(app, label, short_name, false), claims_(claims) {}
  bool claims(const crdt::Document& document) const override { return claims_(document); }

 private:
  Claims claims_;
};

}  // namespace quern::agent
