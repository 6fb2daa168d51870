// The room view's HTTP server on a real loopback socket, spoken to byte for byte: it listens only
// on loopback, answers only requests that name its own address, streams updates and survives a
// page that goes away mid-stream, takes edits only as JSON, and serves only the pictures the
// document shows.
#include "tools/room/view/view_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/folio/blobstore.h"
#include "tests/tools/room/view/http_connection.h"

namespace quern::room::view {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using test::Connection;
using test::status_of;

// An in-process ViewServer on an ephemeral loopback port, serving a LiveView and an EditQueue.
// Tests publish into `view` and take edits from `edits` directly, with no room in between.
struct Served {
  LiveView view;
  EditQueue edits;
  std::unique_ptr<ViewServer> server;
  std::uint16_t port = 0;

  explicit Served(ServerOptions options = {.keep_alive = 50ms}) {
    auto started = ViewServer::start(*parse_listen_address("127.0.0.1:0"), view, edits, options);
    EXPECT_TRUE(started) << started.error().to_string();
    server = std::move(*started);
    // The port is read after the authority's last ':', which also works for a bracketed IPv6
    // authority such as `[::1]:8080`.
    port = static_cast<std::uint16_t>(std::stoi(server->authority().substr(server->authority().rfind(':') + 1)));
  }
  std::string host() const { return server->authority(); }

  // Each line in `headers` must end in CRLF. The added `Connection: close` lets read_until()
  // return the whole response once the server closes.
  std::string get(std::string_view path, std::string_view headers) {
    Connection c(port);
    c.send("GET " + std::string(path) + " HTTP/1.1\r\n" + std::string(headers) + "Connection: close\r\n\r\n");
    return c.read_until();
  }
  std::string post(std::string_view type, std::string_view body) {
    Connection c(port);
    // Host and Origin both name the server itself, so these posts pass the address check, and only
    // the content type and body decide the answer.
    c.send("POST /api/paragraph HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
           "\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body));
    return c.read_until();
  }
};

TEST(ListenAddress, OnlyLoopbackAddressesWithAPort) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> host;
  };
  // Anything in 127/8 and `[::1]` is accepted, the latter with its brackets stripped from the
  // host. Wildcards, private addresses, names, a missing port, a port above 65535 and a
  // non-numeric port are refused.
  for (const auto& c :
       {Case{"127.0.0.1:0", "127.0.0.1"}, Case{"127.9.8.7:8080", "127.9.8.7"}, Case{"[::1]:8080", "::1"},
        Case{"0.0.0.0:8080", std::nullopt}, Case{"192.168.1.2:80", std::nullopt}, Case{"localhost:80", std::nullopt},
        Case{"[::]:80", std::nullopt}, Case{"127.0.0.1", std::nullopt}, Case{"127.0.0.1:65536", std::nullopt},
        Case{"127.0.0.1:8o", std::nullopt}}) {
    auto address = parse_listen_address(c.text);
    EXPECT_EQ(address.has_value(), c.host.has_value()) << c.text;
    // The host is compared only when both sides agree that the address parses; a disagreement is
    // already reported on the line above.
    if (address && c.host) {
      EXPECT_EQ(address->host, *c.host) << c.text;
    }
  }
}

// Each case names the server's port but differs in Host or Origin. Only an exact match of the
// authority, and an http Origin of the same authority, are answered; a name that resolves to
// loopback gets 403.
TEST(ViewServer, AnswersOnlyRequestsThatNameItsOwnAddress) {
  Served s;
  const std::string host = s.host();
  struct Case {
    std::string_view why;
    std::string headers;
    int want;
  };
  for (const auto& c : {
           Case{"its own address", "Host: " + host + "\r\n", 200},
           Case{"its own page as origin", "Host: " + host + "\r\nOrigin: http://" + host + "\r\n", 200},
           Case{"a name that resolves here (rebinding)",
                "Host: evil.example:" + host.substr(host.rfind(':') + 1) + "\r\n", 403},
           Case{"localhost is not the address it was given",
                "Host: localhost:" + host.substr(host.rfind(':') + 1) + "\r\n", 403},
           Case{"no host at all", "", 403},
           Case{"a page elsewhere", "Host: " + host + "\r\nOrigin: http://evil.example\r\n", 403},
           Case{"an opaque origin", "Host: " + host + "\r\nOrigin: null\r\n", 403},
           Case{"https is another origin", "Host: " + host + "\r\nOrigin: https://" + host + "\r\n", 403},
           Case{"two hosts", "Host: " + host + "\r\nHost: evil.example\r\n", 403},
       }) {
    // Each case uses a fresh connection. The failure message shows the first 200 bytes of the
    // response.
    const std::string response = s.get("/", c.headers);
    EXPECT_EQ(status_of(response), c.want) << c.why << "\n" << response.substr(0, 200);
  }
  const std::string page = s.get("/", "Host: " + host + "\r\n");
  // The page may load nothing but scripts from the server itself, and it may not be framed.
  EXPECT_THAT(page, HasSubstr("Content-Security-Policy: default-src 'none'; script-src 'self'"));
  EXPECT_THAT(page, HasSubstr("X-Frame-Options: DENY"));
  EXPECT_EQ(status_of(s.get("/view.js", "Host: " + host + "\r\n")), 200);
  EXPECT_EQ(status_of(s.get("/nothing", "Host: " + host + "\r\n")), 404);
}

TEST(ViewServer, StreamsUpdatesAndOutlivesAPageThatLeavesMidStream) {
  Served s;
  // A body published before the page connects is what the first event carries as a full update.
  s.view.publish_body({{"b:1", "<p>one</p>"}});
  const std::string request = "GET /events HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  {
    Connection page(s.port);
    ASSERT_TRUE(page.send(request));
    // The first event is a full snapshot. After a publish, the next event names only the units
    // that changed.
    EXPECT_THAT(page.read_until("\n\n", 2), HasSubstr("event: update\ndata: {\"v\":2,\"full\":true"));
    s.view.publish_body({{"b:1", "<p>ONE</p>"}});
    EXPECT_THAT(page.read_until("event: update", 2), HasSubstr("\"units\":{\"b:1\":\"<p>ONE</p>\"}"));
    // The page goes away without a word.
  }
  // The server may notice the closed socket only later, so open_streams is polled every 10 ms for
  // up to 20 s rather than checked once.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s.server->open_streams() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.server->open_streams(), 0u) << "the stream of a page that left ends";

  // A new page gets the latest body ("ONE"), showing that losing a stream did not stop the server.
  Connection next(s.port);
  ASSERT_TRUE(next.send(request));
  EXPECT_THAT(next.read_until("event: update"), HasSubstr("<p>ONE</p>")) << "and the server goes on";
}

TEST(ViewServer, RefusesStreamsBeyondItsBound) {
  // With a bound of one stream, the first stream is made certain (its first update is read) before
  // the second /events request, which gets 503.
  Served s(ServerOptions{.max_streams = 1, .keep_alive = 50ms});
  const std::string request = "GET /events HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  Connection first(s.port);
  ASSERT_TRUE(first.send(request));
  first.read_until("event: update");
  EXPECT_EQ(status_of(s.get("/events", "Host: " + s.host() + "\r\n")), 503);
}

TEST(ViewServer, TakesEditsAsJsonAndAnswersWithTheParticipantsVerdict) {
  Served s;
  std::atomic<bool> done{false};
  std::vector<ParagraphEdit> seen;
  // Stands in for the participant. It drains the queue every millisecond, records each edit and
  // answers it: every replacement is refused, and every append gets the block id "new-block".
  std::thread participant([&] {
    while (!done) {
      for (auto& p : s.edits.take()) {
        seen.push_back(p.edit);
        p.answer.set_value(p.edit.replace ? Result<std::string>(fail("that paragraph is no longer in the document"))
                                          : Result<std::string>("new-block"));
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  struct Case {
    std::string_view why, type, body;
    int want;
    std::string_view answer;
  };
  // One character over kMaxParagraphChars, so the bound itself is tested.
  const std::string too_long = "{\"text\":\"" + std::string(kMaxParagraphChars + 1, 'x') + "\"}";
  // The form post carries the server's own Origin and still gets 415: the content type alone
  // decides.
  for (const auto& c : {
           Case{"an append", "application/json", R"({"text":"<b>hi</b>"})", 200, R"({"block":"new-block"})"},
           Case{"a replacement the room refuses", "application/json", R"({"text":"x","replace":"gone"})", 409,
                "no longer in the document"},
           Case{"a form post from elsewhere", "application/x-www-form-urlencoded", "text=hi", 415, "application/json"},
           Case{"not JSON", "application/json", "{", 400, "not JSON"},
           Case{"no text", "application/json", R"({"replace":null})", 400, "no text"},
           Case{"text too long", "application/json", too_long, 400, "longer than"},
           Case{"a block id that is no text", "application/json", R"({"text":"x","replace":7})", 400, "not a text"},
       }) {
    const std::string response = s.post(c.type, c.body);
    EXPECT_EQ(status_of(response), c.want) << c.why << "\n" << response.substr(0, 300);
    EXPECT_THAT(response, HasSubstr(c.answer)) << c.why;
  }
  done = true;
  participant.join();
  // Only the append and the refused replacement reach the participant. The 415 and 400 cases are
  // answered by the server without queueing anything.
  ASSERT_EQ(seen.size(), 2u) << "only the well-formed edits reach the document";
  // The text reaches the participant as typed, with its markup unescaped.
  EXPECT_EQ(seen[0], (ParagraphEdit{"<b>hi</b>", std::nullopt}));
}

TEST(ViewServer, ServesOnlyThePicturesTheDocumentShowsAndOnlyAsPictures) {
  Served s;
  // The explicit length 33 keeps the embedded NUL bytes, which would otherwise end the string
  // early.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  // An HTML page with a script, published under its own hash, shows that the server checks the
  // bytes and not only whether the document lists the hash.
  const std::string page = "<html><script>alert(1)</script></html>";
  const auto bytes = [](const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  };
  // Pictures are keyed by the blobstore hash of their bytes, which is what the /blob/ path names.
  const std::string png_hash = folio::blobstore::hash_bytes(png);
  const std::string page_hash = folio::blobstore::hash_bytes(page);
  s.view.publish_pictures({{png_hash, bytes(png)}, {page_hash, bytes(page)}});
  const std::string host = "Host: " + s.host() + "\r\n";

  const std::string shown = s.get("/blob/" + png_hash, host);
  EXPECT_EQ(status_of(shown), 200);
  EXPECT_THAT(shown, HasSubstr("Content-Type: image/png"));
  // Both hashes are published, so the refusal of the HTML with 415 comes from the bytes' type
  // alone.
  EXPECT_EQ(status_of(s.get("/blob/" + page_hash, host)), 415) << "bytes that are no picture are not served";
  // Has the shape of a 64-character hash but was never published.
  EXPECT_EQ(status_of(s.get("/blob/" + std::string(64, 'b'), host)), 404) << "a hash the document does not show";
  // A percent-encoded path traversal matches no published hash and gets 404 like any other unknown
  // name.
  EXPECT_EQ(status_of(s.get("/blob/..%2f..%2fetc%2fpasswd", host)), 404);
}

}  // namespace
}  // namespace quern::room::view
