/*
 * Compares documents by their root changes, those that depend on nothing: a replica must share one
 * with `held`, and a change set may start none that `held` lacks nor depend on a change that
 * neither of them holds.
 */
#include "runtime/crdt/lineage.h"

namespace quern::crdt {

bool same_document(const Document& held, const Document& incoming) {
  for (const Change& change : held.get_changes()) {
    if (change.deps.empty() && incoming.get_change_by_hash(change.hash)) return true;
  }
  return false;
}

Lineage lineage_of(const Document& held, ByteView changes) {
  Document scratch;
  if (!scratch.load_incremental(changes)) return Lineage::Foreign;
  for (const Change& change : scratch.get_changes()) {
    if (change.deps.empty() && !held.get_change_by_hash(change.hash)) return Lineage::Foreign;
  }
  // Loaded into an empty document, changes whose dependencies are absent stay queued; these are
  // the hashes they still wait for.
  for (const ChangeHash& dep : scratch.get_missing_deps({})) {
    if (!held.get_change_by_hash(dep)) return Lineage::LacksDependencies;
  }
  return Lineage::Continues;
}

bool continues(const Document& held, ByteView changes) { return lineage_of(held, changes) == Lineage::Continues; }

}  // namespace quern::crdt
