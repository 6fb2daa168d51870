// The room view's HTTP server: one page, its script and style, a live stream of the room's
// rendering (server-sent events, one `update` event per change, see live_view.h), the pictures
// the document shows, and the visitor's paragraph edits.
//
//   GET  /              the page            GET /view.js, /view.css   its script and style
//   GET  /events        the stream          GET /blob/HASH            a picture the page shows
//   POST /api/paragraph {"text", "replace"} an edit (paragraph_edit.h); answers {"block": id}
//
// It listens only on the loopback address it is given, and answers only requests that name it:
// the Host header must be that address and port exactly, and an Origin header, when there is
// one, must be http:// and that address (so a page from elsewhere, or a name that resolves to
// this machine, cannot drive the room). An edit must also come as application/json, which a
// page elsewhere cannot send without asking first. Every answer forbids framing, sniffing and
// any script, style or picture but this server's own.
//
// Each stream holds one of the server's threads while the page is open; at most
// `max_streams` are open at once (more are answered 503). A page that goes away is noticed at
// the next update or keep-alive comment (every `keep_alive`), and its thread returns.
// `stop` (or the destructor) ends every stream and joins the server's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/util/clock.h"
#include "runtime/util/error.h"
#include "tools/room/view/live_view.h"
#include "tools/room/view/paragraph_edit.h"

namespace quern::room::view {

// The log target of the room view's lines, the server's and the participant's.
inline constexpr std::string_view kViewLog = "quern_room::view";

// A loopback address to listen on: an IPv4 address in 127.0.0.0/8 or [::1], and a port (0:
// any free one).
struct ListenAddress {
  std::string host;  // as written, without brackets
  std::uint16_t port = 0;
  bool v6 = false;
};
// Reads "127.0.0.1:8080" or "[::1]:8080"; names and addresses off the loopback are refused.
Result<ListenAddress> parse_listen_address(std::string_view text);

struct ServerOptions {
  std::size_t max_streams = 8;
  Duration keep_alive = std::chrono::seconds(10);
  Duration edit_timeout = std::chrono::seconds(10);
};

class ViewServer {
 public:
  // Binds and starts serving on a thread of its own. Fails when the address cannot be bound.
  [[nodiscard]] static Result<std::unique_ptr<ViewServer>> start(const ListenAddress& address, LiveView& view,
                                                                 EditQueue& edits, ServerOptions options = {});
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // "127.0.0.1:PORT" (the port bound), what the Host header must say.
  const std::string& authority() const;
  std::string url() const { return "http://" + authority() + "/"; }
  std::size_t open_streams() const;

  void stop();

 private:
  struct Impl;
  explicit ViewServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quern::room::view
