// Two kinds of participant for the broker tests to talk to a real `quern-room serve`
// (testing/broker_process.h): a `Member` speaks through the collaboration client, a `RawClient`
// writes frames (or garbage) by hand.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/collab/collaboration_manager.h"
#include "runtime/collab/frame.h"
#include "testing/broker_process.h"

namespace quern::room::test {

using namespace std::chrono_literals;

using quern::test::BrokerProcess;
using quern::test::kRoomA;
using quern::test::kRoomB;

class Member {
 public:
  // Connects, joins the room of `route` and waits until the broker confirms the join (an agent's
  // first catalogue is taken too).
  static Member join(const std::string& socket, const std::string& name, const std::string& kind,
                     const collab::Route& route);

  collab::CollaborationManager& client() { return client_; }
  const collab::Sender& identity() const { return client_.identity(); }
  std::uint64_t number() const { return identity().participant; }

  // The next event of type T, keeping the others for `until`; fails the test after `timeout`.
  template <typename T>
  T expect(std::chrono::milliseconds timeout = 3s) {
    auto e = next_matching([](const collab::CollabEvent& e) { return e.is<T>(); }, timeout);
    if (!e) return T{};
    return std::get<T>(e->body);
  }
  // The whole event of the next frame of type T.
  template <typename T>
  std::optional<collab::CollabEvent> expect_event(std::chrono::milliseconds timeout = 3s) {
    return next_matching([](const collab::CollabEvent& e) { return e.is<T>(); }, timeout);
  }
  // Every event that arrives before the first one `fence` accepts (which is consumed).
  std::vector<collab::CollabEvent> until(const std::function<bool(const collab::CollabEvent&)>& fence,
                                         std::chrono::milliseconds timeout = 3s);
  // Events received so far without waiting.
  std::vector<collab::CollabEvent> drain();

 private:
  explicit Member(collab::CollaborationManager client) : client_(std::move(client)) {}
  std::optional<collab::CollabEvent> next_matching(const std::function<bool(const collab::CollabEvent&)>& match,
                                                   std::chrono::milliseconds timeout);
  bool pump(std::chrono::milliseconds timeout);

  collab::CollaborationManager client_;
  std::deque<collab::CollabEvent> backlog_;
};

// A fence frame: an invocation announcement (delivered to the whole room) with a marker id that
// no other test frame uses. What a member receives before the fence, the broker routed before it.
collab::InvocationAnnounced fence_frame(const std::string& marker);
std::function<bool(const collab::CollabEvent&)> is_fence(const std::string& marker);

// Sends a fence from `from` and returns what `to` received before it.
std::vector<collab::CollabEvent> before_fence(Member& from, Member& to, const std::string& marker);

inline const std::string kWp = "ix.quern.word-processor";

inline collab::Route route(std::string app, const char* room, std::optional<std::string> record = std::nullopt) {
  return collab::Route{std::move(app), room, std::move(record)};
}

template <typename T>
bool any_of(const std::vector<collab::CollabEvent>& events) {
  for (const auto& e : events) {
    if (e.is<T>()) return true;
  }
  return false;
}

class RawClient {
 public:
  explicit RawClient(const std::string& socket);
  // Says hello and reads the welcome (or the refusal) back.
  collab::Message hello(const collab::Hello& hello);
  void join(const std::string& room);
  // The next frame the broker sends (a failure of the test after 10 s without one).
  collab::Message next();
  void send(const collab::Delivery& d);
  void write(const std::string& bytes);
  void write(std::span<const std::uint8_t> bytes);
  // Writes what the broker takes; false when it closed the connection first.
  bool try_write(std::span<const std::uint8_t> bytes);
  void close() { fd_.reset(); }
  // Whether the broker closes this connection within the timeout (frames it sends first are read
  // and ignored).
  bool closed_by_broker(std::chrono::milliseconds timeout = 3s);

 private:
  collab::UniqueFd fd_;
  collab::FrameReader reader_;
  std::vector<collab::RawFrame> pending_;
};

// The resident memory of a process now, and the most it has held, in KiB (0 when unreadable).
std::size_t rss_kib(pid_t pid);
std::size_t peak_rss_kib(pid_t pid);
// The processor time a process has used so far, user and system together.
std::chrono::milliseconds cpu_time(pid_t pid);

}  // namespace quern::room::test
