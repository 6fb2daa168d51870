// bench=room-view: how long the room view takes to show a change. A participant standing in for
// the agent holds a 1,000-block document in a real room (`quern-room serve`), a real
// `quern-room view` process shows it, and a client reads the view's event stream as a page
// does. Each sample edits one block (a different one each time, as an agent's paced edits do),
// sends the change set to the broker, and stops the clock when the stream delivers the update
// that holds the edited text: the broker's relay, the view's merge, its rendering and the
// stream's write, everything but the browser's placing of one element.
//
//   bench=room-view blocks=1000 samples=60 ms=.. p90_ms=.. max_ms=.. update_bytes=..
//
// `update_bytes` is the median size of the update a change produced (the edited unit only).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/timing.h"
#include "runtime/collab/collaboration_manager.h"
#include "runtime/collab/unix_socket.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/schema.h"
#include "testing/broker_process.h"
#include "testing/process.h"

namespace {

using namespace quern;
using namespace quern::collab;
namespace model = folio::model;

constexpr std::size_t kBlocks = 1000;
constexpr int kWarmup = 10;
constexpr int kSamples = 60;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench-room-view: %s\n", what.c_str());
  std::exit(1);
}

// The view's event stream, read as a page reads it.
class Stream {
 public:
  explicit Stream(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("cannot reach the view");
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: text/event-stream\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) die("cannot ask for the stream");
  }
  ~Stream() { ::close(fd_); }

  // Reads until an update holding `text` has arrived whole; the size of that update.
  std::size_t until(const std::string& text) {
    for (;;) {
      const std::size_t at = buffer_.find(text);
      if (at != std::string::npos) {
        const std::size_t end = buffer_.find("\n\n", at);
        if (end != std::string::npos) {
          const std::size_t start = buffer_.rfind("data: ", at);
          const std::size_t size = end - (start == std::string::npos ? 0 : start);
          buffer_.erase(0, end + 2);
          return size;
        }
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) die("the stream ended before showing " + text);
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace

int main() {
  test::BrokerProcess broker;
  const Uuid room = *Uuid::parse(test::kRoomA);

  // The stand-in agent, with the document, in the room before the view asks for it.
  auto fd = connect_unix_socket(broker.socket());
  if (!fd) die(fd.error().to_string());
  auto agent = CollaborationManager::for_route_from(ConnectedSocket{std::move(*fd)}, "ix.quern.word-processor", room,
                                                    std::nullopt, "Claude", "agent");
  if (!agent || !agent->join_route(room)) die("the stand-in agent could not join");
  crdt::Document doc = *model::new_document(crdt::ActorId(std::string_view("Claude")));
  const model::Schema schema = *model::open(doc);
  std::vector<std::string> ids;
  {
    model::DocMut mut(doc, schema);
    std::optional<std::string> after;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      const std::string id = *mut.insert_block(after, i % 10 == 0 ? "heading" : "paragraph");
      if (!mut.splice_text(id, 0, 0,
                           "Block " + std::to_string(i) + " holds a sentence of ordinary length, as a brief would."))
        die("cannot write the document");
      ids.push_back(id);
      after = id;
    }
  }
  folio::history::commit_stamped(doc);
  doc.advance_incremental_mark();

  test::Child view = test::Child::spawn({test::built_program("quern-room"), "view", "--socket", broker.socket(),
                                         "--room", test::kRoomA, "--http", "127.0.0.1:0"});
  if (!view.wait_for_stdout("\"listening\"", std::chrono::seconds(10))) die("the view did not start: " + view.err());
  const std::string& out = view.out();
  const std::size_t port_at = out.find("127.0.0.1:") + 10;
  const int port = std::atoi(out.c_str() + port_at);

  // Answer the view's request with the whole document.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (bool answered = false; !answered;) {
    if (std::chrono::steady_clock::now() > deadline) die("the view never asked for the document");
    agent->wait(std::chrono::milliseconds(20));
    auto events = agent->poll();
    if (!events) die(events.error().to_string());
    for (const auto& e : *events) {
      if (e.is<DocumentRequest>()) {
        if (!agent->send(DocumentBytes{DocumentPayload::Whole, Blob::take(doc.save())})) die("cannot answer");
        answered = true;
      }
    }
  }
  Stream stream(port);
  stream.until("Block 999 holds");

  std::vector<double> ms;
  std::vector<double> sizes;
  for (int k = 0; k < kWarmup + kSamples; ++k) {
    const std::string& id = ids[(static_cast<std::size_t>(k) * 37) % kBlocks];
    const std::string marker = " edit-" + std::to_string(k) + ".";
    {
      model::DocMut mut(doc, schema);
      if (!mut.splice_text(id, 0, 0, marker)) die("cannot edit");
    }
    folio::history::commit_stamped(doc);
    crdt::Bytes changes = doc.save_incremental();
    const auto t0 = bench::WallClock::now();
    if (!agent->send(DocumentBytes{DocumentPayload::Incremental, Blob::take(std::move(changes))})) die("cannot send");
    const std::size_t size = stream.until(marker);
    if (k >= kWarmup) {
      ms.push_back(bench::ms_since(t0));
      sizes.push_back(static_cast<double>(size));
    }
    (void)agent->poll();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("bench=room-view blocks=%zu samples=%d ms=%.2f p90_ms=%.2f max_ms=%.2f update_bytes=%.0f\n", kBlocks,
              kSamples, bench::median(ms), ms[ms.size() * 9 / 10], ms.back(), bench::median(sizes));
  view.stop();
  return 0;
}
