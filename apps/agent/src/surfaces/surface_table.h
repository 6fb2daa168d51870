// The table of app surfaces the agent speaks to: the word processor, chat and photos, in that
// order. It is the only list of the apps; adding an app is one adapter file (surface.h) and one
// row here. The table is compiled in and never changes; any thread.
#pragma once

#include <span>
#include <string_view>

#include "apps/agent/src/surfaces/surface.h"
#include "runtime/actions/action_registry.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::agent {

// The table in its order.
std::span<const Surface* const> surface_table();

// The surface whose app id equals `app` exactly (no trimming, no case folding), or nothing.
const Surface* surface_for_app(std::string_view app);
// Two passes over the table, each in table order: the surfaces not claimed last, then those
// claimed last; the first that claims the document. Nothing when none does.
const Surface* claiming_surface(const crdt::Document& document);
// The same for saved bytes, loaded into a scratch document first; bytes that do not load are
// claimed by nobody.
const Surface* claiming_surface(crdt::ByteView bytes);

// A fresh registry holding every surface's operation type, in table order.
Result<actions::ActionRegistry> surface_registry();

}  // namespace quern::agent
