// Whether a document state or a change set belongs to a document held: the one rule every
// participant that keeps replicas uses before merging what the room sends. The engine merges
// unrelated documents without complaint (their root keys then conflict), so nothing is merged
// into a replica unless these hold. Pure reads; the thread rules of `Document`.
#pragma once

#include "runtime/crdt/document.h"

namespace quern::crdt {

// Whether `incoming` is a replica of the same document as `held`: it holds one of the changes
// of `held` that depend on nothing (the start of its history; for a folio document the schema
// genesis). Documents without changes are the same document as nothing.
bool same_document(const Document& held, const Document& incoming);

// Whether the change set `changes` (the output of `save_incremental` or `save`) continues `held`:
// it loads, every dependency it lacks on its own is a change of `held`, and each of its changes
// that depends on nothing is one too (it starts no history of its own). A duplicate of what
// `held` has continues it.
bool continues(const Document& held, ByteView changes);

// How a change set stands to a document held, for a participant that keeps aside what it cannot
// apply yet. `Continues` is `continues` above. `LacksDependencies`: it loads and starts no
// history of its own, but depends on changes that neither `held` nor the set has; they may still
// come (a change set sent while the holder was away), or the set may belong to another document
// whose history it does not show. `Foreign`: it does not load, or it starts a history `held`
// does not have.
enum class Lineage { Continues, LacksDependencies, Foreign };
Lineage lineage_of(const Document& held, ByteView changes);

}  // namespace quern::crdt
