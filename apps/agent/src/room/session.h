// The session: what both run modes share from connecting until the mode returns, in its parts:
// the settings and permissions (fixed for the session's life), the link to the room with its
// event queue, the replicas, and the broker's catalogue as last published. A run mode keeps its
// own state beside it (document mode: document_mode/document_mode.h). Only the session thread
// touches it.
#pragma once

#include "apps/agent/src/room/broker_catalogue.h"
#include "apps/agent/src/room/replicas.h"
#include "apps/agent/src/room/room_link.h"
#include "apps/agent/src/room/session_settings.h"
#include "runtime/ui/permissions.h"
#include "runtime/util/error.h"

namespace quern::agent {

struct Session {
  SessionSettings settings;
  ui::permissions::PermissionContext permissions;
  RoomLink room;
  Replicas replicas;
  BrokerCatalogue broker;
};

// Connects over the inherited descriptor, or over `settings.endpoint` when it is given; joins the
// room's route, asks for the document, announces the agent to the room, and logs the joined
// line. Errors carry the context "connect through QUERN_SVC_COLLAB_FD", or "start typed
// collaboration client" (around "connect to typed endpoint at {path}").
Result<Session> connect(SessionSettings settings, ui::permissions::PermissionContext permissions);

// Sends a document request for the watched document and notes when.
void ask_for_document(Session& session);

}  // namespace quern::agent
