/*
 * Holds the fixed list of surfaces and the lookups over it: by app id, by which surface claims a
 * document, and a registry combining every surface's operation type.
 */
#include "apps/agent/src/surfaces/surface_table.h"

#include <string>

#include "apps/agent/src/surfaces/chat_surface.h"
#include "apps/agent/src/surfaces/photos_surface.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"

namespace quern::agent {

std::span<const Surface* const> surface_table() {
  // This order is the order of both claiming passes and of registration. The word processor comes
  // first but is claimed last, so it is tried only after chat and photos.
  static const Surface* const table[] = {&word_processor_surface(), &chat_surface(), &photos_surface()};
  return table;
}

const Surface* surface_for_app(std::string_view app) {
  for (const Surface* s : surface_table()) {
    if (s->app() == app) return s;
  }
  return nullptr;
}

const Surface* claiming_surface(const crdt::Document& document) {
  // Example: for a chat document, the first pass skips the word processor and chat claims it. A
  // folio document that no other surface claims reaches the word processor in the second pass.
  for (const bool last : {false, true}) {
    for (const Surface* s : surface_table()) {
      if (s->claimed_last() == last && s->claims(document)) return s;
    }
  }
  return nullptr;
}

const Surface* claiming_surface(crdt::ByteView bytes) {
  // The scratch document exists only for the test and is discarded afterwards.
  auto scratch = crdt::Document::load(bytes);
  if (!scratch) return nullptr;
  return claiming_surface(*scratch);
}

Result<actions::ActionRegistry> surface_registry() {
  actions::ActionRegistry registry;
  for (const Surface* s : surface_table()) {
    // The first failing registration aborts the whole registry, with context naming the surface,
    // e.g. "register the operations of the photo editor".
    QUERN_TRY_CTX(s->register_operation_type(registry), "register the operations of " + std::string(s->label()));
  }
  return registry;
}

}  // namespace quern::agent
