/*
 * Opens the room connection either over the inherited descriptor or over a typed socket endpoint,
 * then joins the workspace route. Only after the join does it fill in the session, request the
 * watched document and announce the agent. Any failure up to and including the join returns an
 * error with context and discards the half-built session.
 */
#include "apps/agent/src/room/session.h"

#include <string>
#include <utility>

#include "apps/agent/src/platform/log_targets.h"
#include "runtime/collab/unix_socket.h"
#include "runtime/util/log.h"

namespace quern::agent {
namespace {

// A socket that fails to connect is reported with its path; a connected socket is handed to the
// same client factory that the inherited path uses.
Result<std::unique_ptr<platform::RoomClient>> open_typed_endpoint(const SessionSettings& s, const std::string& path) {
  auto socket = collab::connect_unix_socket(path);
  if (!socket) return fail(std::move(socket).error().with_context("connect to typed endpoint at " + path));
  return platform::open_room_client(collab::ConnectedSocket{std::move(*socket)}, s.app, s.workspace, s.record, s.name);
}

}  // namespace

Result<Session> connect(SessionSettings settings, ui::permissions::PermissionContext permissions) {
  Session session;
  if (!settings.endpoint) {
    auto client = QUERN_TRY_CTX(platform::open_room_client(collab::InheritedDescriptor{}, settings.app,
                                                           settings.workspace, settings.record, settings.name),
                                "connect through QUERN_SVC_COLLAB_FD");
    session.room = RoomLink(std::move(client), std::string(kInheritedTransport), platform::production_clock());
  } else {
    auto client = QUERN_TRY_CTX(open_typed_endpoint(settings, *settings.endpoint), "start typed collaboration client");
    session.room = RoomLink(std::move(client), std::string(kEndpointTransport), platform::production_clock());
  }
  if (auto joined = session.room.client().join_route(settings.workspace); !joined) {
    return fail(std::move(joined).error().with_context("join the room"));
  }
  // The settings must be moved in before ask_for_document, which reads app and record from
  // session.settings.
  session.settings = std::move(settings);
  session.permissions = std::move(permissions);
  ask_for_document(session);
  session.room.send(collab::RoomAnnouncement{session.settings.workspace.to_string()});
  log::info(kSessionLog, "joined the room; waiting for the document",
            {{"transport", session.room.transport()},
             {"app", session.settings.app},
             {"room", session.settings.workspace.to_string()},
             {"record", session.settings.record},
             {"name", session.settings.name}});
  return session;
}

void ask_for_document(Session& session) {
  session.room.send(collab::DocumentRequest{session.settings.app, session.settings.record});
  // Stamped with the room's own clock, the one RoomWait measures its deadlines against.
  session.room.last_document_request = session.room.clock().now();
}

}  // namespace quern::agent
