// The action terms (action_terms.h) to and from their values in the wire schema, read from the
// same tables as their names. For the codec; it includes the generated schema.
#pragma once

#include <optional>

#include "proto/room.capnp.h"
#include "runtime/collab/action_terms.h"

namespace quern::collab {

proto::Retry to_wire(Retry retry);
proto::Risk to_wire(Risk risk);
proto::Role to_wire(RequiredRole role);
proto::InvocationStatus to_wire(InvocationStatus status);

// A wire value this build does not know reads as the most careful term.
Retry from_wire(proto::Retry retry);
Risk from_wire(proto::Risk risk);
RequiredRole from_wire(proto::Role role);
// Nothing for a status this build does not know.
std::optional<InvocationStatus> from_wire(proto::InvocationStatus status);

}  // namespace quern::collab
