/*
 * Test helpers that talk to a running broker over its Unix socket. A Member wraps a collaboration
 * client. pump moves the client's polled events into a backlog deque, and next_matching, until and
 * drain take events out of it, so an event skipped by one expectation is still there for a later
 * one. before_fence sends an invocation announcement carrying a marker id from one member and
 * collects what another member received before it. A RawClient writes encoded frames or raw bytes
 * and reads replies through its own frame reader and pending list. The remaining functions read a
 * process's memory and processor time from its /proc status and stat files.
 */
#include "tests/tools/room/room_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "runtime/collab/codec.h"
#include "runtime/collab/unix_socket.h"

namespace quern::room::test {

// Failures here are recorded with EXPECT, not ASSERT, so the calling test keeps running after a
// failed step.
Member Member::join(const std::string& socket, const std::string& name, const std::string& kind,
                    const collab::Route& route) {
  auto fd = collab::connect_unix_socket(socket);
  EXPECT_TRUE(fd) << fd.error().to_string();
  // A room string that does not parse falls back to a default-constructed Uuid, and the join still
  // goes ahead with it.
  const Uuid room = Uuid::parse(route.room).value_or(Uuid());
  auto client = collab::CollaborationManager::for_route_from(collab::ConnectedSocket{std::move(*fd)}, route.app, room,
                                                             route.record, name, kind);
  EXPECT_TRUE(client) << client.error().to_string();
  Member m(std::move(*client));
  EXPECT_TRUE(m.client().join_route(room));
  // Waits up to the default 3 s for the confirmation. Events that arrive before it stay in the
  // backlog in their order.
  m.expect<collab::Joined>();
  // An agent also gets a catalogue right after joining. Taking it here means tests start with that
  // frame already consumed.
  if (kind == "agent") m.expect<collab::CatalogueUpdate>();
  return m;
}

// Waits up to `timeout` for the client, then appends whatever it polled to the end of the backlog,
// keeping arrival order. It returns false only when polling reports an error, which is also
// recorded as a test failure.
bool Member::pump(std::chrono::milliseconds timeout) {
  client_.wait(timeout);
  auto batch = client_.poll();
  if (!batch) {
    ADD_FAILURE() << identity().name << " lost its connection: " << batch.error().to_string();
    return false;
  }
  for (auto& e : *batch) backlog_.push_back(std::move(e));
  return true;
}

std::optional<collab::CollabEvent> Member::next_matching(const std::function<bool(const collab::CollabEvent&)>& match,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Scans from the front, so the oldest matching event is returned. Events that do not match
    // stay where they are for later calls.
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
      if (match(*it)) {
        collab::CollabEvent e = std::move(*it);
        backlog_.erase(it);
        return e;
      }
    }
    // The deadline is checked only after a scan, so an event already in the backlog is returned
    // even with a zero timeout.
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << identity().name << " did not receive the frame it waited for";
      return std::nullopt;
    }
    // Pumps in 20 ms slices, so the deadline is overshot by at most one slice.
    if (!pump(20ms)) return std::nullopt;
  }
}

// Unlike next_matching, this consumes every event from the front up to the fence. The fence itself
// is dropped, and events after it stay in the backlog. On timeout it returns what it has collected
// so far.
std::vector<collab::CollabEvent> Member::until(const std::function<bool(const collab::CollabEvent&)>& fence,
                                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<collab::CollabEvent> before;
  while (true) {
    while (!backlog_.empty()) {
      collab::CollabEvent e = std::move(backlog_.front());
      backlog_.pop_front();
      if (fence(e)) return before;
      before.push_back(std::move(e));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << identity().name << " never saw the fence";
      return before;
    }
    if (!pump(20ms)) return before;
  }
}

std::vector<collab::CollabEvent> Member::drain() {
  // A single pump with no wait, so only what has already arrived is taken.
  pump(0ms);
  std::vector<collab::CollabEvent> out(std::make_move_iterator(backlog_.begin()),
                                       std::make_move_iterator(backlog_.end()));
  backlog_.clear();
  return out;
}

// Only the invocation id is set; every other field keeps its default.
collab::InvocationAnnounced fence_frame(const std::string& marker) {
  collab::InvocationAnnounced a;
  a.invocation.invocation_id = marker;
  return a;
}

std::function<bool(const collab::CollabEvent&)> is_fence(const std::string& marker) {
  // The marker is captured by value, so the predicate stays valid after the caller's string is
  // gone.
  return [marker](const collab::CollabEvent& e) {
    const auto* a = e.get<collab::InvocationAnnounced>();
    return a != nullptr && a->invocation.invocation_id == marker;
  };
}

std::vector<collab::CollabEvent> before_fence(Member& from, Member& to, const std::string& marker) {
  // If the send fails, the failure is recorded and `until` still waits its full default 3 s before
  // failing as well.
  EXPECT_TRUE(from.client().send(fence_frame(marker)));
  return to.until(is_fence(marker));
}

RawClient::RawClient(const std::string& socket) {
  auto fd = collab::connect_unix_socket(socket);
  EXPECT_TRUE(fd) << fd.error().to_string();
  if (fd) fd_ = std::move(*fd);
}

collab::Message RawClient::hello(const collab::Hello& hello) {
  // Sent with participant number 0, the hello's own name, kind and route as the sender, and no
  // target.
  send(collab::Delivery{collab::Sender{0, hello.name, hello.kind, hello.route}, std::nullopt, hello});
  return next();
}

collab::Message RawClient::next() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Frames already in pending_ are returned first. One read can decode several frames, and each
  // later call then returns the next one without touching the socket.
  while (pending_.empty()) {
    pollfd p{fd_.get(), POLLIN, 0};
    // Polls in 20 ms slices. A poll error is treated like a timeout and retried until the 10 s
    // deadline.
    if (::poll(&p, 1, 20) <= 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      ADD_FAILURE() << "the broker did not answer within 10 s";
      // Returning a Refused message gives callers a value of the usual type even though nothing
      // came back.
      return collab::Refused{"no answer"};
    }
    auto status = reader_.read_from(fd_.get(), pending_);
    // A read error and an orderly close both end the wait the same way.
    if (!status || *status == collab::ReadStatus::Closed) {
      ADD_FAILURE() << "the broker closed the connection instead of answering";
      return collab::Refused{"closed"};
    }
  }
  auto d = collab::decode(pending_.front());
  pending_.erase(pending_.begin());
  EXPECT_TRUE(d);
  // A frame that does not decode becomes Refused "undecodable", after the failed expectation has
  // been recorded.
  return d ? d->body : collab::Message(collab::Refused{"undecodable"});
}

void RawClient::join(const std::string& room) {
  // A join carries an empty sender and no target.
  send(collab::Delivery{collab::Sender{}, std::nullopt, collab::Join{room}});
}

void RawClient::send(const collab::Delivery& d) {
  auto w = collab::write_frame(fd_.get(), collab::encode(d));
  EXPECT_TRUE(w) << w.error().to_string();
}

void RawClient::write(const std::string& bytes) {
  // Passes the string's bytes without converting them, so malformed frames reach the broker
  // exactly as written.
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void RawClient::write(std::span<const std::uint8_t> bytes) {
  if (!try_write(bytes)) ADD_FAILURE() << "the broker stopped taking bytes";
}

bool RawClient::try_write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the buffer, so the loop resumes from `done`. For example, 100 000
    // bytes might go as 65 536 and then 34 464. MSG_NOSIGNAL makes a closed peer show up as an
    // error instead of a SIGPIPE that would kill the test process.
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // An interrupted send is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawClient::closed_by_broker(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Any data the broker sends is read into this buffer and thrown away; only end of stream or an
  // error matters.
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_.get(), POLLIN, 0};
    // Poll timeouts and poll errors both just retry until the deadline.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    // A read of zero bytes is end of stream: the broker closed the connection.
    if (n == 0) return true;
    // EINTR and EAGAIN mean no data yet, so waiting continues. Any other read error counts as a
    // closed connection.
    if (n < 0 && errno != EINTR && errno != EAGAIN) return true;  // reset by the broker
  }
  return false;
}

namespace {

// Returns the number after the first line that starts with `field`. stoul skips the leading spaces
// and stops at " kB", so "VmRSS:    1234 kB" gives 1234. A file that cannot be opened, or a
// missing field, gives 0.
std::size_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

}  // namespace

std::size_t rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
std::size_t peak_rss_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold spaces) are separated by single spaces;
  // utime and stime are the 14th and 15th of the line.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  // The token right after ") " is field 3, because field 1 is the pid and field 2 is the bracketed
  // command name. Counting starts at 3 to match.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    // Only fields 14 and 15 are added; tokens 3 to 13 are skipped.
    if (i >= 14) ticks += std::stoull(field);
  }
  // Converts clock ticks to milliseconds, multiplying before dividing to keep precision. For
  // example, 250 ticks at 100 ticks per second gives 2500 ms.
  return std::chrono::milliseconds(ticks * 1000 / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

}  // namespace quern::room::test
