/*
 * Serves the room view over cpp-httplib on a pool of max_streams + 4 threads. Every request first
 * passes a pre-routing check of its Host and Origin against the address actually bound. Static
 * assets come from page_assets, /events streams LiveView updates as server-sent events, /blob
 * serves a hash only when the live view reports it shown, and /api/paragraph hands an edit to the
 * EditQueue and waits for the participant's answer. `start` binds before recording the authority
 * and origin, so port 0 resolves to the real port. The `stopping` flag makes `stop` run once.
 */
#include "tools/room/view/view_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <atomic>
#include <charconv>
#include <thread>

#include "runtime/folio/blobstore.h"
#include "runtime/util/json.h"
#include "runtime/util/log.h"
#include "tools/room/view/page_assets.h"

namespace quern::room::view {
namespace {

// The largest picture the server reads from the blob store for the page.
constexpr std::size_t kMaxPictureBytes = std::size_t{32} << 20;
// Request bodies over 256 KiB are refused through the payload limit set in `start`.
constexpr std::size_t kMaxRequestBytes = std::size_t{256} << 10;
// How long one call of the stream's provider waits for an update when it has nothing else to
// write.
constexpr auto kStreamPoll = std::chrono::milliseconds(250);

// Only this server's own script, style and pictures; no framing, no plug-ins, no forms
// elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Plain answers end with a newline.
void answer_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_json(body), "application/json");
}

}  // namespace

Result<ListenAddress> parse_listen_address(std::string_view text) {
  ListenAddress address;
  std::string_view host, port;
  // The bracketed form splits at "]:", so "[::1]:8080" gives host "::1" and port "8080". Otherwise
  // the last colon splits, so an unbracketed "::1:80" gives IPv4 host "::1", which is then
  // refused.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return fail("give the address as [::1]:PORT");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    address.v6 = true;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("give the address as 127.0.0.1:PORT");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole port must parse: "" and "80x" fail, and "70000" is over 65535.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail("the port must be a number from 0 to 65535");
  }
  address.port = static_cast<std::uint16_t>(value);
  const std::string host_text(host);
  char canonical[INET6_ADDRSTRLEN] = {};
  if (address.v6) {
    in6_addr a{};
    if (inet_pton(AF_INET6, host_text.c_str(), &a) != 1 || !IN6_IS_ADDR_LOOPBACK(&a)) {
      return fail("the view listens only on a loopback address, and " + host_text + " is not one");
    }
    inet_ntop(AF_INET6, &a, canonical, sizeof canonical);
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, host_text.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
      return fail("the view listens only on a loopback address, and " + host_text + " is not one");
    }
    inet_ntop(AF_INET, &a, canonical, sizeof canonical);
  }
  // The host is kept in inet_ntop's canonical text, so the Host header must use that spelling.
  address.host = canonical;
  return address;
}

struct ViewServer::Impl {
  Impl(LiveView& v, EditQueue& e, ServerOptions o) : view(v), edits(e), options(o) {}

  LiveView& view;
  EditQueue& edits;
  ServerOptions options;
  std::string authority;
  std::string origin;
  httplib::Server server;
  std::thread thread;
  // Counts open event streams against `max_streams`; it is raised on entry and lowered by the
  // stream's completion callback.
  std::atomic<std::size_t> streams{0};
  std::atomic<bool> stopping{false};

  // Whether the request names this server: one Host header that is its address, and at most
  // one Origin header, which is its own.
  bool addressed_here(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != authority) return false;
    const std::size_t origins = req.get_header_value_count("Origin");
    return origins == 0 || (origins == 1 && req.get_header_value("Origin") == origin);
  }

  void routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Unhandled lets the request go on to its route.
      if (addressed_here(req)) return httplib::Server::HandlerResponse::Unhandled;
      log::info(kViewLog, "refused a request that does not name this view",
                {{"host", req.get_header_value("Host")}, {"origin", req.get_header_value("Origin")}});
      answer_text(res, 403, "this view answers only pages of its own address");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(assets::page_html()), "text/html; charset=utf-8");
    });
    server.Get("/view.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(assets::view_js()), "text/javascript; charset=utf-8");
    });
    server.Get("/view.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(assets::view_css()), "text/css; charset=utf-8");
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { stream(res); });
    // Only 64 lowercase hex characters match; any other path gets a 404.
    server.Get(R"(/blob/([0-9a-f]{64}))",
               [this](const httplib::Request& req, httplib::Response& res) { picture(req.matches[1].str(), res); });
    server.Post("/api/paragraph", [this](const httplib::Request& req, httplib::Response& res) { edit(req, res); });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // The fallback text fills only empty bodies, so answers already written keep their own.
      if (res.body.empty()) answer_text(res, res.status, res.status == 404 ? "not found" : "refused");
    });
  }

  void stream(httplib::Response& res) {
    // The counter is raised before the check so two racing streams cannot both take the last
    // place; a refused stream lowers it again.
    if (streams.fetch_add(1) >= options.max_streams) {
      streams.fetch_sub(1);
      answer_text(res, 503, "too many pages are watching this room");
      return;
    }
    struct State {
      std::uint64_t since = 0;
      bool opened = false;
      Instant last_write = std::chrono::steady_clock::now();
    };
    // The state lives across the provider's repeated calls for this one stream.
    auto state = std::make_shared<State>();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state](std::size_t, httplib::DataSink& sink) {
          if (stopping) return false;
          std::string out;
          if (!state->opened) {
            state->opened = true;
            // The first write tells the browser to reconnect after 1000 ms.
            out = "retry: 1000\n\n";
          }
          // When the retry line is pending there is no wait, so it goes out at once.
          if (auto update = view.next_update(state->since, out.empty() ? kStreamPoll : Duration::zero())) {
            out += "event: update\ndata: ";
            out += *update;
            out += "\n\n";
          } else if (view.closed() || stopping) {
            sink.done();
            return true;
          }
          const Instant now = std::chrono::steady_clock::now();
          // After `keep_alive` with nothing written, a comment line probes whether the page is
          // still there.
          if (out.empty() && now - state->last_write >= options.keep_alive) out = ": keep-alive\n\n";
          // Returning true with nothing written lets the provider be called again.
          if (out.empty()) return true;
          state->last_write = now;
          // A page that went away fails the write; the stream then ends and frees its thread.
          return sink.write(out.data(), out.size());
        },
        [this](bool) { streams.fetch_sub(1); });
  }

  void picture(const std::string& hash, httplib::Response& res) {
    auto shown = view.picture(hash);
    if (!shown) return answer_text(res, 404, "this picture is not in the room's document");
    std::optional<std::vector<std::uint8_t>> read;
    const std::vector<std::uint8_t>* bytes = shown->get();
    // Null bytes mean the rendering did not embed the picture; it is read from the blob store, up
    // to 32 MiB.
    if (bytes == nullptr) {
      read = folio::blobstore::default_store().get(hash, kMaxPictureBytes);
      if (!read) return answer_text(res, 404, "the blob store does not hold this picture");
      bytes = &*read;
    }
    // The type is judged from the bytes themselves, and image types naming svg are refused along
    // with anything that is not an image.
    const folio::blobstore::MediaInfo info = folio::blobstore::sniff(*bytes);
    // Only pictures the browser decodes as pictures: nothing it could run as a document.
    if (info.media_type.rfind("image/", 0) != 0 || info.media_type.find("svg") != std::string::npos) {
      return answer_text(res, 415, "this blob is not a picture");
    }
    // The default no-store header is removed first so the answer carries one Cache-Control.
    res.headers.erase("Cache-Control");  // content-addressed: the bytes of a hash never change
    res.set_header("Cache-Control", "private, max-age=86400, immutable");
    res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), info.media_type);
  }

  void edit(const httplib::Request& req, httplib::Response& res) {
    // A prefix match, so "application/json; charset=utf-8" is accepted.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      return answer_json(res, 415, Json{{"error", "send the edit as application/json"}});
    }
    auto body = parse_json(req.body);
    if (!body) return answer_json(res, 400, Json{{"error", "the edit is not JSON"}});
    auto edit = paragraph_edit_from_json(*body);
    if (!edit) return answer_json(res, 400, Json{{"error", edit.error().to_string()}});
    auto answer = edits.submit(std::move(*edit));
    // The request thread blocks until the scaffold's tick answers or `edit_timeout` passes.
    if (answer.wait_for(options.edit_timeout) != std::future_status::ready) {
      return answer_json(res, 504, Json{{"error", "the room did not take the edit in time"}});
    }
    auto block = answer.get();
    // An edit the document refused is answered 409 with its reason.
    if (!block) return answer_json(res, 409, Json{{"error", block.error().to_string()}});
    answer_json(res, 200, Json{{"block", *block}});
  }
};

ViewServer::ViewServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ViewServer::~ViewServer() { stop(); }

Result<std::unique_ptr<ViewServer>> ViewServer::start(const ListenAddress& address, LiveView& view, EditQueue& edits,
                                                      ServerOptions options) {
  auto impl = std::make_unique<Impl>(view, edits, options);
  httplib::Server& server = impl->server;
  // Four threads beyond the stream limit keep other requests answerable when every stream is open:
  // 8 streams give 12 threads.
  const std::size_t threads = options.max_streams + 4;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_payload_max_length(kMaxRequestBytes);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  server.set_address_family(address.v6 ? AF_INET6 : AF_INET);
  server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cross-Origin-Resource-Policy", "same-origin"},
                              {"Cache-Control", "no-store"}});
  impl->routes();
  // Port 0 lets the system choose, and bind_to_any_port returns the port it got.
  const int port = address.port == 0 ? server.bind_to_any_port(address.host)
                                     : (server.bind_to_port(address.host, address.port) ? address.port : -1);
  if (port <= 0) {
    return fail("cannot listen on " + address.host + ":" + std::to_string(address.port) +
                " (is the port taken, or the address not this machine's?)");
  }
  // An IPv6 authority is bracketed, as in "[::1]:8080", to match the Host header browsers send.
  impl->authority = (address.v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
  impl->origin = "http://" + impl->authority;
  Impl* raw = impl.get();
  // The thread holds the raw Impl pointer; the Impl stays at the same address when its unique_ptr
  // moves into the ViewServer.
  impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  return std::unique_ptr<ViewServer>(new ViewServer(std::move(impl)));
}

const std::string& ViewServer::authority() const { return impl_->authority; }

std::size_t ViewServer::open_streams() const { return impl_->streams.load(); }

void ViewServer::stop() {
  // The exchange lets only the first call stop and join, so the destructor's call after an
  // explicit stop does nothing.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace quern::room::view
