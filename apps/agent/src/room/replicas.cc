/*
 * Looks a replica up by short name, the watched one first; the const overload reuses the non-const
 * one, which changes nothing.
 */
#include "apps/agent/src/room/replicas.h"

namespace quern::agent {

Replica* Replicas::find(std::string_view short_name) {
  if (own && own->surface->short_name() == short_name) return &*own;
  auto it = others.find(short_name);
  return it == others.end() ? nullptr : &it->second;
}

const Replica* Replicas::find(std::string_view short_name) const {
  return const_cast<Replicas*>(this)->find(short_name);
}

}  // namespace quern::agent
