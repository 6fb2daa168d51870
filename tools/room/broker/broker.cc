#include "tools/room/broker/broker.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "runtime/collab/codec.h"
#include "runtime/collab/messages.h"
#include "runtime/collab/unique_fd.h"
#include "runtime/collab/unix_socket.h"
#include "runtime/util/log.h"
#include "runtime/util/overloaded.h"
#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"
#include "runtime/util/uuid.h"

namespace quern::room {
namespace {

using namespace quern::collab;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "quern_room";
constexpr std::uint64_t kListenKey = 0;
constexpr std::uint64_t kSignalKey = ~std::uint64_t{0};
// Reads one participant gets before the others have their turn.
constexpr int kReadsPerTurn = 16;

// A text field of a log line holds at most this much of what a peer supplied: every name, app
// id and room the broker admits fits whole, and a line of a dozen fields stays a few KiB even
// when every byte of it must be escaped.
constexpr std::size_t kMaxLoggedFieldBytes = 512;
// A peer's text quoted inside a reason (which may travel back to the peer as well).
constexpr std::size_t kMaxQuotedBytes = 128;
// The lines one participant causes: up to 50 at once, then 5 a second. An honest participant
// causes a handful (a task run reports a few states); one that sends nothing but bad frames
// adds at most 5 lines a second, and the count of the lines left out goes with its next line.
constexpr double kLogBurst = 50;
constexpr double kLogLinesPerSecond = 5;
// At the descriptor limit the listener is left alone for this long, twice as long on each
// failure in a row up to the last (or until a connection of the broker's closes, which frees a
// descriptor): a limit that lasts costs one failed accept every two seconds, not a spinning loop.
constexpr std::chrono::milliseconds kFirstAcceptBackoff{100};
constexpr std::chrono::milliseconds kLastAcceptBackoff{2000};

enum class Stage { AwaitingHello, Welcomed, Joined };

struct Participant {
  std::uint64_t number = 0;
  UniqueFd fd;
  FrameReader reader;
  OutQueue out;
  Stage stage = Stage::AwaitingHello;
  Sender identity;
  Clock::time_point accepted_at;
  std::optional<Clock::time_point> frame_started;  // bytes of an unfinished frame have come since
  bool watched = false;                            // the descriptor is in the epoll set
  bool watching_writes = false;                    // ... for room to write as well
  bool reading_paused = false;                     // its frame waits for room in the budget
  bool close_when_flushed = false;
  std::optional<std::string> doomed;  // the reason it is to be closed
  // The log lines it causes: tokens of a bucket, and the lines left out since the last one.
  double log_tokens = kLogBurst;
  Clock::time_point log_refilled;
  std::uint64_t log_suppressed = 0;

  Participant(std::size_t max_frame_bytes, FrameBudget* budget) : reader(max_frame_bytes, budget) {}
  std::string_view name() const { return identity.name.empty() ? std::string_view("(no hello yet)") : identity.name; }
};

struct PendingAnswer {
  std::uint64_t requester = 0;
  std::uint64_t requester_request = 0;
  std::uint64_t publisher = 0;
};

struct Task {
  std::string room;
  std::string id;  // the envelope's; what log lines name the task by (the lease is its secret)
  std::uint64_t run_id = 0;
  std::uint64_t agent = 0;
  std::uint64_t minter = 0;
  bool cancelled = false;
};

struct RoomState {
  std::map<std::uint64_t, ParticipantRecord> catalogue;  // by participant number
};

std::string quoted(std::string_view peer_text) { return quote_escaped(cut_text(peer_text, kMaxQuotedBytes)); }

std::string route_text(const Route& r) {
  return cut_text(r.app, kMaxQuotedBytes) + " " + r.room + " " +
         (r.record ? quoted(*r.record) : std::string("(untitled)"));
}

ActionOutcome failed_outcome(std::uint64_t request, std::string message) {
  return ActionOutcome{request, ActionState{ActionStateKind::Failed, std::move(message)}, "", {}};
}

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// 1 to 256 bytes of printable ASCII other than "#": resource ids are compared byte for byte and
// shown in operation ids "{resource}#{action}", which a "#" inside would make ambiguous.
bool is_resource_id(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '#'; });
}

// An identifier token: 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_identifier_token(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Why a hello's own texts are refused; empty when they are within bounds.
std::string hello_text_refusal(const Hello& hello) {
  const auto too_long = [](std::string_view what, std::size_t bound, std::size_t size) {
    return std::string(what) + " is at most " + std::to_string(bound) + " bytes; this one has " + std::to_string(size);
  };
  if (hello.name.empty()) return "a participant needs a name";
  if (hello.name.size() > kMaxNameBytes) return too_long("a participant's name", kMaxNameBytes, hello.name.size());
  if (!is_plain_text(hello.name)) return "a participant's name must be UTF-8 text without control characters";
  if (hello.route.app.empty()) return "the route names no app";
  if (hello.route.app.size() > kMaxNameBytes) return too_long("the route's app", kMaxNameBytes, hello.route.app.size());
  if (!is_plain_text(hello.route.app)) return "the route's app must be UTF-8 text without control characters";
  if (hello.route.record && hello.route.record->size() > kMaxRecordBytes) {
    return too_long("the route's record", kMaxRecordBytes, hello.route.record->size());
  }
  return {};
}

}  // namespace

struct Broker::State {
  BrokerOptions options;
  UniqueFd listener;
  UniqueFd epoll;
  UniqueFd signals;
  FrameBudget budget;
  std::uint64_t next_participant = 1;
  std::uint64_t next_request = 1;
  std::map<std::uint64_t, std::unique_ptr<Participant>> participants;
  std::map<std::string, RoomState> rooms;
  std::map<std::uint64_t, PendingAnswer> pending;                          // by broker request number
  std::map<std::pair<std::uint64_t, std::string>, std::uint64_t> handles;  // (requester, handle) -> publisher
  std::map<std::string, Task> tasks;                                       // by lease
  std::vector<std::uint64_t> doomed;
  std::deque<std::uint64_t> waiting;  // participants whose frame waits for the budget, in turn
  // Accepting: while refused by the system, the listener is out of the epoll set until the time.
  std::optional<Clock::time_point> accept_again_at;
  std::optional<Clock::time_point> accept_refused_since;
  std::chrono::milliseconds accept_backoff{0};

  explicit State(BrokerOptions o) : options(std::move(o)), budget(options.max_partial_bytes) {}

  // --- log lines ---

  // Writes a line with every text field cut to its bound (quoting escapes it as it is written).
  void note(log::Level level, std::string_view message, log::Fields fields) {
    if (!log::enabled(kTarget, level)) return;
    write_cut(level, message, std::vector<log::Field>(fields.begin(), fields.end()));
  }

  // A line a participant's traffic causes, within its share of the log.
  void note_for(Participant& p, log::Level level, std::string_view message, log::Fields fields) {
    if (!log::enabled(kTarget, level)) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - p.log_refilled).count();
    p.log_refilled = now;
    p.log_tokens = std::min(kLogBurst, p.log_tokens + elapsed * kLogLinesPerSecond);
    if (p.log_tokens < 1) {
      ++p.log_suppressed;
      return;
    }
    p.log_tokens -= 1;
    std::vector<log::Field> line(fields.begin(), fields.end());
    if (p.log_suppressed != 0) line.emplace_back("suppressed", std::exchange(p.log_suppressed, 0));
    write_cut(level, message, std::move(line));
  }

  static void write_cut(log::Level level, std::string_view message, std::vector<log::Field> fields) {
    for (auto& f : fields) {
      if (auto* text = std::get_if<std::string>(&f.value); text && text->size() > kMaxLoggedFieldBytes) {
        *text = cut_text(*text, kMaxLoggedFieldBytes);
      }
    }
    log::write(kTarget, level, message, fields);
  }

  void drop(Participant& p, std::string_view what, std::string reason) {
    note_for(p, log::Level::Info, "dropped a frame",
             {{"participant", p.number}, {"name", p.name()}, {"message", what}, {"reason", reason}});
  }

  // --- connections ---

  Participant* find(std::uint64_t number) {
    auto it = participants.find(number);
    return it == participants.end() ? nullptr : it->second.get();
  }

  void doom(Participant& p, std::string reason) {
    if (p.doomed) return;
    p.doomed = std::move(reason);
    doomed.push_back(p.number);
  }

  void flush(Participant& p) {
    auto done = p.out.flush(p.fd.get());
    if (!done) {
      doom(p, "writing to it failed: " + done.error().to_string());
      return;
    }
    if (*done && p.close_when_flushed) {
      doom(p, "it was refused");
      return;
    }
    // Only a socket that took less than everything is watched for room again; watching all of
    // them would wake the loop each time a participant reads.
    if (p.watching_writes == !*done) return;
    p.watching_writes = !*done;
    update_watch(p);
  }

  // Puts the participant's descriptor in the epoll set for what the broker waits for from it:
  // its frames unless they wait for the budget, room to write while its queue is not empty.
  void update_watch(Participant& p) {
    const std::uint32_t events = (p.reading_paused ? 0u : std::uint32_t{EPOLLIN | EPOLLRDHUP}) |
                                 (p.watching_writes ? std::uint32_t{EPOLLOUT} : 0u);
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = p.number;
    if (events == 0) {
      if (p.watched) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, p.fd.get(), nullptr);
      p.watched = false;
      return;
    }
    if (::epoll_ctl(epoll.get(), p.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p.fd.get(), &ev) != 0) {
      doom(p, "it could not be watched: " + os_error_text(errno));
      return;
    }
    p.watched = true;
  }

  void deliver(Participant& p, const OutFrame& frame) {
    if (p.doomed) return;
    if (frame.size() > kMaxFrameBytes) {
      // Its reader would refuse the frame and end the connection; it is better not to send it.
      note_for(p, log::Level::Warn, "did not send a frame larger than a participant may read",
               {{"participant", p.number}, {"name", p.name()}, {"bytes", frame.size()}, {"limit", kMaxFrameBytes}});
      return;
    }
    if (p.out.queued_bytes() + frame.size() > options.max_queued_bytes) {
      doom(p,
           "it does not read what the room sends it (" + std::to_string(p.out.queued_bytes()) + " bytes are waiting)");
      return;
    }
    const bool was_empty = p.out.empty();
    p.out.push(frame);
    if (was_empty) flush(p);
  }

  static Sender broker_stamp(const std::string& room) {
    return Sender{0, "quern-room", ParticipantKind::Broker, Route{"", room, std::nullopt}};
  }

  void send_from_broker(Participant& p, Message body) {
    deliver(p, encode(Delivery{broker_stamp(p.identity.route.room), std::nullopt, std::move(body)}));
  }

  void accept_all() {
    while (true) {
      const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        stop_accepting(errno);
        return;
      }
      if (accept_refused_since) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *accept_refused_since);
        note(log::Level::Info, "accepting connections again", {{"after_ms", ms.count()}});
        accept_refused_since.reset();
      }
      accept_backoff = std::chrono::milliseconds(0);
      auto p = std::make_unique<Participant>(std::min(kMaxHelloFrameBytes, options.max_frame_bytes), &budget);
      p->number = next_participant++;
      p->fd.reset(fd);
      p->accepted_at = p->log_refilled = Clock::now();
      set_socket_buffers(fd);
      Participant& q = *p;
      participants.emplace(p->number, std::move(p));
      update_watch(q);
      note(log::Level::Info, "accepted a connection", {{"participant", q.number}});
    }
  }

  // The system refuses connections (at the descriptor limit, or out of memory for them): the
  // listener, level-triggered, would wake the loop at once again and again. It is left out of
  // the epoll set for a while instead; the first refusal of an episode is logged.
  void stop_accepting(int error) {
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
    accept_backoff =
        accept_backoff.count() == 0 ? kFirstAcceptBackoff : std::min(accept_backoff * 2, kLastAcceptBackoff);
    accept_again_at = Clock::now() + accept_backoff;
    if (!accept_refused_since) {
      accept_refused_since = Clock::now();
      note(log::Level::Warn, "stopped accepting connections for a while",
           {{"reason", os_error_text(error)}, {"retry_ms", accept_backoff.count()}});
    }
  }

  void accept_again() {
    accept_again_at.reset();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenKey;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &ev);
    accept_all();
  }

  void close_doomed() {
    while (!doomed.empty()) {
      const std::uint64_t number = doomed.back();
      doomed.pop_back();
      auto it = participants.find(number);
      if (it == participants.end()) continue;
      std::unique_ptr<Participant> p = std::move(it->second);
      participants.erase(it);
      if (p->watched) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, p->fd.get(), nullptr);
      note(log::Level::Info, "closed a connection",
           {{"participant", p->number},
            {"name", p->name()},
            {"reason", p->doomed.value_or("")},
            {"suppressed", p->log_suppressed == 0 ? std::nullopt : std::optional(p->log_suppressed)}});
      forget(*p);
      // Its descriptor is free now: a listener left alone for want of one may try again.
      if (accept_again_at) accept_again_at = Clock::now();
    }
  }

  // What the room knew of a participant that is gone.
  void forget(const Participant& p) {
    const std::uint64_t n = p.number;
    if (p.stage == Stage::Joined) {
      auto room = rooms.find(p.identity.route.room);
      if (room != rooms.end() && room->second.catalogue.erase(n) > 0) send_catalogue_to_agents(room->first);
    }
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.requester == n) {
        it = pending.erase(it);
      } else if (it->second.publisher == n) {
        if (Participant* requester = find(it->second.requester)) {
          send_from_broker(*requester, failed_outcome(it->second.requester_request,
                                                      "participant " + std::to_string(n) + " left the room"));
        }
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = handles.begin(); it != handles.end();) {
      it = (it->first.first == n || it->second == n) ? handles.erase(it) : std::next(it);
    }
    for (auto& [lease, task] : tasks) {
      if (task.agent == n) task.agent = 0;
      if (task.minter == n) task.minter = 0;
    }
    std::erase(waiting, n);
  }

  // --- deadlines ---

  // Closes the connections past a deadline; the time of the next deadline, if any.
  std::optional<Clock::time_point> enforce_deadlines(Clock::time_point now) {
    std::optional<Clock::time_point> next = accept_again_at;
    auto consider = [&](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    for (auto& [number, p] : participants) {
      if (p->doomed) continue;
      if (p->stage == Stage::AwaitingHello) {
        const auto at = p->accepted_at + options.hello_timeout;
        if (now >= at) {
          doom(*p, "it said no hello within " + ms_text(options.hello_timeout));
          continue;
        }
        consider(at);
      }
      if (p->frame_started && !p->reading_paused) {
        const auto at = *p->frame_started + options.frame_timeout;
        if (now >= at) {
          doom(*p, "it did not finish a frame within " + ms_text(options.frame_timeout));
          continue;
        }
        consider(at);
      }
    }
    return next;
  }

  // --- reading ---

  // Reads what the participant sent, a bounded number of reads at a time (the socket is
  // level-triggered: what is left wakes the loop again). A read that did not fill its buffer
  // most likely emptied the socket, so the loop does not ask again only to hear "nothing".
  void readable(Participant& p) {
    std::vector<RawFrame> frames;
    for (int i = 0; i < kReadsPerTurn; ++i) {
      frames.clear();
      auto status = p.reader.read_from(p.fd.get(), frames);
      for (const auto& f : frames) {
        if (p.doomed) return;
        handle(p, f);
      }
      if (p.doomed) return;
      if (!status) return doom(p, status.error().to_string());
      // A frame's clock starts with its first bytes (or, as near as a read tells, with the read
      // that finished the one before it).
      if (!p.reader.mid_frame()) {
        p.frame_started.reset();
      } else if (!frames.empty() || !p.frame_started) {
        p.frame_started = Clock::now();
      }
      if (*status == ReadStatus::Closed) return doom(p, "it closed the connection");
      if (*status == ReadStatus::Waiting) return pause_reading(p);
      if (*status == ReadStatus::Drained || !p.reader.last_read_filled()) return;
    }
  }

  void pause_reading(Participant& p) {
    if (p.reading_paused) return;
    p.reading_paused = true;
    p.frame_started.reset();
    waiting.push_back(p.number);
    update_watch(p);
    note_for(p, log::Level::Info, "holding back a frame until others are read",
             {{"participant", p.number}, {"name", p.name()}, {"held", budget.held()}, {"limit", budget.limit()}});
  }

  // Gives the participants whose frames wait for the budget their turn, in the order they came,
  // until none can go on (one that goes on may finish its frame and make room for another).
  void resume_waiting() {
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t i = 0; i < waiting.size();) {
        Participant* p = find(waiting[i]);
        if (p != nullptr && !p->doomed) readable(*p);
        if (p != nullptr && !p->doomed && p->reader.waiting()) {
          ++i;
          continue;
        }
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        if (p == nullptr || p->doomed) continue;
        moved = true;
        p->reading_paused = false;
        if (p->reader.mid_frame()) p->frame_started = Clock::now();
        update_watch(*p);
      }
    }
  }

  void handle(Participant& p, const RawFrame& raw) {
    // A publish larger than the whole catalogue may be is refused before it is decoded.
    if (raw.size() > kMaxCatalogueBytes && peek_message_name(raw) == "catalogue_publish") {
      const std::string why = "a catalogue publish of " + std::to_string(raw.size()) +
                              " bytes is larger than the room's whole catalogue may be (" +
                              std::to_string(kMaxCatalogueBytes) + " bytes)";
      if (p.stage == Stage::Joined) return refuse_publish(p, why);
      return drop(p, "catalogue_publish", why);
    }
    auto decoded = decode(raw);
    if (!decoded) {
      doom(p, decoded.error().to_string());
      return;
    }
    Delivery& d = *decoded;
    if (p.stage == Stage::AwaitingHello) {
      if (const auto* hello = std::get_if<Hello>(&d.body)) {
        greet(p, *hello);
      } else {
        doom(p, "its first frame was " + std::string(message_name(d.body)) + ", not a hello");
      }
      return;
    }
    const std::string_view what = message_name(d.body);
    if (const auto* join = std::get_if<Join>(&d.body)) {
      joined(p, *join);
      return;
    }
    if (p.stage != Stage::Joined) {
      drop(p, what, "it has not joined its room yet");
      return;
    }
    std::visit(Overloaded{
                   [&](const Hello&) { drop(p, what, "it said hello before"); },
                   [&](const DocumentRequest& r) { to_document_holders(p, d, raw, r); },
                   [&](const DocumentBytes&) { to_room(p, d, raw); },
                   [&](const RoomAnnouncement& a) {
                     const auto room = Uuid::parse(a.room);
                     if (!room || room->to_string() != p.identity.route.room) {
                       drop(p, what, "it names " + quoted(a.room) + ", not the participant's room");
                       return;
                     }
                     note_for(p, log::Level::Info, "listed a participant in the room",
                              {{"participant", p.number},
                               {"name", p.identity.name},
                               {"kind", participant_kind_name(p.identity.kind)},
                               {"room", p.identity.route.room}});
                     to_room(p, d, raw);
                   },
                   [&](const InvocationAnnounced&) { to_room(p, d, raw); },
                   [&](const InvocationOutcome&) { to_room(p, d, raw); },
                   [&](const StepReport&) { to_room(p, d, raw); },
                   [&](const CataloguePublish& c) { publish(p, c); },
                   [&](const ActionRequest& r) {
                     forward_request(p, r, r.participant, r.request, r.resource_id, r.action_name, nullptr);
                   },
                   [&](const TaskActionRequest& r) {
                     forward_request(p, r, r.participant, r.request, r.resource_id, r.action_name, &r);
                   },
                   [&](const ActionAccepted& a) { answer(p, a, a.request, &a.handle); },
                   [&](const ActionOutcome& o) { answer(p, o, o.request, nullptr); },
                   [&](const ActionStatusQuery& q) { follow_handle(p, q, q.request, q.handle); },
                   [&](const ActionCancel& q) { follow_handle(p, q, q.request, q.handle); },
                   [&](const TaskStatusReport& r) { task_report(p, raw, d, r); },
                   [&](const CancellationStatusQuery& q) { cancellation_status(p, q); },
                   [&](const TaskMint& m) { mint(p, m); },
                   [&](const TaskCancel& c) { cancel_task(p, c); },
                   [&](const auto&) { drop(p, what, "only the broker sends this"); },
               },
               d.body);
  }

  // The live agent of the room whose name is this one but for letter case, if any.
  const Participant* agent_named(std::string_view name, const std::string& room) {
    const std::string folded = unicode::to_lower(name);
    for (const auto& [number, q] : participants) {
      if (q->doomed || q->stage == Stage::AwaitingHello || q->identity.kind != ParticipantKind::Agent ||
          q->identity.route.room != room) {
        continue;
      }
      if (unicode::to_lower(q->identity.name) == folded) return q.get();
    }
    return nullptr;
  }

  // Why the hello is refused; empty when it is not.
  std::string hello_refusal(const Hello& hello, const std::optional<Uuid>& room) {
    if (hello.version != kProtocolVersion) {
      return "protocol version " + std::to_string(hello.version) + " is not spoken here (" +
             std::to_string(kProtocolVersion) + " is)";
    }
    if (std::string why = hello_text_refusal(hello); !why.empty()) return why;
    if (hello.kind == ParticipantKind::Broker) return "a participant cannot be a broker";
    if (!room) return "the route's room is not a UUID: " + quoted(hello.route.room);
    if (hello.kind == ParticipantKind::Agent) {
      if (const Participant* holder = agent_named(hello.name, room->to_string())) {
        return "an agent named " + quote_escaped(holder->identity.name) + " is already in the room (participant " +
               std::to_string(holder->number) + ")";
      }
    }
    return {};
  }

  void greet(Participant& p, const Hello& hello) {
    const auto room = Uuid::parse(hello.route.room);
    if (std::string refusal = hello_refusal(hello, room); !refusal.empty()) {
      note(log::Level::Warn, "refused a participant", {{"participant", p.number}, {"reason", refusal}});
      p.close_when_flushed = true;
      send_from_broker(p, Refused{refusal});
      return;
    }
    p.identity = Sender{p.number, hello.name, hello.kind, hello.route};
    p.identity.route.room = room->to_string();
    p.stage = Stage::Welcomed;
    p.reader.set_max_frame_bytes(options.max_frame_bytes);
    note(log::Level::Info, "welcomed a participant",
         {{"participant", p.number},
          {"name", p.identity.name},
          {"kind", participant_kind_name(p.identity.kind)},
          {"app", p.identity.route.app},
          {"room", p.identity.route.room},
          {"record", p.identity.route.record}});
    send_from_broker(p, Welcome{p.number});
  }

  void joined(Participant& p, const Join& join) {
    const auto room = Uuid::parse(join.room);
    if (!room || room->to_string() != p.identity.route.room) {
      drop(p, "join", "it names " + quoted(join.room) + ", not the room of its hello");
      return;
    }
    if (p.stage == Stage::Joined) {
      drop(p, "join", "it has joined already");
      return;
    }
    p.stage = Stage::Joined;
    RoomState& state = rooms[p.identity.route.room];
    note(log::Level::Info, "joined the room",
         {{"participant", p.number}, {"name", p.identity.name}, {"room", p.identity.route.room}});
    send_from_broker(p, Joined{p.identity.route.room});
    if (p.identity.kind == ParticipantKind::Agent) deliver(p, catalogue_frame(p.identity.route.room, state));
  }

  // --- room traffic ---

  // The frame as received when its sender stamp is right, otherwise the same frame with the
  // sender the broker knows (and nothing else changed: what the broker does not understand it
  // passes on as it came).
  std::optional<OutFrame> relayed(Participant& from, const Delivery& d, const RawFrame& raw) {
    if (d.sender == from.identity) return OutFrame::of(raw);
    auto restamped = restamp(raw, from.identity);
    if (!restamped) {
      drop(from, message_name(d.body), "its sender stamp could not be corrected: " + restamped.error().to_string());
      return std::nullopt;
    }
    return std::move(*restamped);
  }

  template <typename Match>
  std::size_t fan_out(Participant& from, const OutFrame& frame, Match&& match) {
    std::size_t n = 0;
    for (auto& [number, q] : participants) {
      if (number == from.number || q->stage != Stage::Joined || q->doomed) continue;
      if (q->identity.route.room != from.identity.route.room || !match(*q)) continue;
      deliver(*q, frame);
      ++n;
    }
    return n;
  }

  // A frame addressed to a route: only that route's participants, and only in the sender's room.
  bool addressed(Participant& p, const Delivery& d, const RawFrame& raw) {
    if (!d.to) return false;
    const std::string_view what = message_name(d.body);
    Route to = *d.to;
    if (to.room != p.identity.route.room) {
      const auto room = Uuid::parse(to.room);
      if (!room || room->to_string() != p.identity.route.room) {
        drop(p, what, "it is addressed to a route outside the participant's room");
        return true;
      }
      to.room = room->to_string();
    }
    const auto frame = relayed(p, d, raw);
    if (!frame) return true;
    const std::size_t n = fan_out(p, *frame, [&](const Participant& q) { return q.identity.route == to; });
    if (n == 0) drop(p, what, "no participant is on the route " + route_text(to));
    return true;
  }

  void to_room(Participant& p, const Delivery& d, const RawFrame& raw) {
    if (addressed(p, d, raw)) return;
    const auto frame = relayed(p, d, raw);
    if (!frame) return;
    const std::size_t n = fan_out(p, *frame, [](const Participant&) { return true; });
    if (n == 0) {
      note_for(p, log::Level::Debug, "nobody else is in the room",
               {{"participant", p.number}, {"message", message_name(d.body)}});
    }
  }

  void to_document_holders(Participant& p, const Delivery& d, const RawFrame& raw, const DocumentRequest& r) {
    if (addressed(p, d, raw)) return;
    const auto frame = relayed(p, d, raw);
    if (!frame) return;
    const std::size_t n = fan_out(p, *frame, [&](const Participant& q) {
      return q.identity.route.app == r.app && q.identity.route.record == r.record;
    });
    if (n == 0) {
      drop(p, "document_request",
           "no participant is on the route " + route_text(Route{r.app, p.identity.route.room, r.record}));
    }
  }

  // --- catalogue ---

  OutFrame catalogue_frame(const std::string& room, const RoomState& state) {
    CatalogueUpdate update;
    for (const auto& [number, record] : state.catalogue) update.records.push_back(record);
    return encode(Delivery{broker_stamp(room), std::nullopt, std::move(update)});
  }

  void send_catalogue_to_agents(const std::string& room) { send_to_agents(room, catalogue_frame(room, rooms[room])); }

  void send_to_agents(const std::string& room, const OutFrame& frame) {
    for (auto& [number, q] : participants) {
      if (q->stage != Stage::Joined || q->identity.kind != ParticipantKind::Agent || q->identity.route.room != room) {
        continue;
      }
      deliver(*q, frame);
    }
  }

  void refuse_publish(Participant& p, std::string reason) {
    note_for(p, log::Level::Info, "refused a catalogue publish",
             {{"participant", p.number}, {"name", p.name()}, {"reason", reason}});
    send_from_broker(p, CatalogueRefused{std::move(reason)});
  }

  // Why the offers may not go into the catalogue as they are; empty when they may.
  static std::string offers_refusal(const std::vector<BrokerOffer>& offers) {
    if (offers.size() > kMaxOffersPerPublisher) {
      return "it publishes " + std::to_string(offers.size()) + " offers; a participant may publish at most " +
             std::to_string(kMaxOffersPerPublisher);
    }
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const BrokerOffer& o = offers[i];
      const std::string offer = "offer " + std::to_string(i + 1);
      if (o.resource_id.empty()) return offer + " has no resource id";
      if (!is_resource_id(o.resource_id)) {
        return offer + ": the resource id " + quoted(o.resource_id) +
               " is not 1 to 256 bytes of printable ASCII without spaces or \"#\"";
      }
      if (o.action_name.empty()) return offer + " has no action name";
      if (!is_identifier_token(o.action_name)) {
        return offer + ": the action name " + quoted(o.action_name) +
               " is not an identifier token (1 to 128 ASCII letters, digits, \"-\" and \"_\")";
      }
      if (!seen.emplace(o.resource_id, o.action_name).second) {
        return offer + ": " + quote_escaped(o.resource_id + "#" + o.action_name) + " is published twice";
      }
    }
    return {};
  }

  void publish(Participant& p, const CataloguePublish& c) {
    if (c.app.size() > kMaxNameBytes || !is_plain_text(c.app)) {
      return refuse_publish(p, "the app name is not 0 to 256 bytes of text without control characters");
    }
    if (std::string why = offers_refusal(c.offers); !why.empty()) return refuse_publish(p, std::move(why));
    ParticipantRecord record;
    record.app = c.app.empty() ? p.identity.route.app : c.app;
    record.participant = p.number;
    record.admitted = !options.unadmitted.contains(p.identity.name);
    record.offers = c.offers;

    // The catalogue as it would be, measured as the agents would receive it.
    const std::string& room = p.identity.route.room;
    RoomState& state = rooms[room];
    std::optional<ParticipantRecord> previous;
    if (auto it = state.catalogue.find(p.number); it != state.catalogue.end()) previous = std::move(it->second);
    state.catalogue[p.number] = std::move(record);
    OutFrame update = catalogue_frame(room, state);
    if (update.size() > kMaxCatalogueBytes) {
      if (previous) {
        state.catalogue[p.number] = std::move(*previous);
      } else {
        state.catalogue.erase(p.number);
      }
      return refuse_publish(p, "the room's catalogue would be " + std::to_string(update.size()) +
                                   " bytes with these offers; it may be at most " + std::to_string(kMaxCatalogueBytes));
    }
    const ParticipantRecord& taken = state.catalogue[p.number];
    note_for(p, log::Level::Info, "published offers",
             {{"participant", p.number},
              {"app", taken.app},
              {"offers", taken.offers.size()},
              {"admitted", taken.admitted},
              {"catalogue_bytes", update.size()}});
    send_to_agents(room, update);
  }

  // --- brokered actions ---

  template <typename Request>
  void forward_request(Participant& p, Request request, std::uint64_t publisher, std::uint64_t number,
                       const std::string& resource, const std::string& action, const TaskActionRequest* task) {
    auto refuse = [&](std::string why) {
      note_for(p, log::Level::Info, "refused an action request", {{"participant", p.number}, {"reason", why}});
      send_from_broker(p, failed_outcome(number, std::move(why)));
    };
    const RoomState& state = rooms[p.identity.route.room];
    auto record = state.catalogue.find(publisher);
    Participant* target = find(publisher);
    if (record == state.catalogue.end() || target == nullptr) {
      return refuse("participant " + std::to_string(publisher) + " publishes no actions in this room");
    }
    if (!record->second.admitted) {
      return refuse("participant " + std::to_string(publisher) + " is not admitted to the room's catalogue");
    }
    bool offered = false;
    for (const auto& o : record->second.offers) offered |= o.resource_id == resource && o.action_name == action;
    if (!offered) {
      return refuse("participant " + std::to_string(publisher) + " does not publish " +
                    quoted(resource + "#" + action));
    }
    if (task != nullptr) {
      auto t = tasks.find(task->lease);
      if (t == tasks.end() || t->second.agent != p.number) return refuse("no task of this participant holds the lease");
      if (t->second.run_id != task->run_id) return refuse("the run id does not match the task's lease");
    }
    const std::uint64_t b = next_request++;
    pending[b] = PendingAnswer{p.number, number, publisher};
    request.request = b;
    deliver(*target, encode(Delivery{p.identity, std::nullopt, std::move(request)}));
  }

  template <typename Answer>
  void answer(Participant& p, Answer a, std::uint64_t number, const std::string* handle) {
    auto it = pending.find(number);
    if (it == pending.end() || it->second.publisher != p.number) {
      drop(p, message_name(Message(a)), "it answers request " + std::to_string(number) + ", which it was not asked");
      return;
    }
    const PendingAnswer pa = it->second;
    pending.erase(it);
    Participant* requester = find(pa.requester);
    if (requester == nullptr) {
      drop(p, message_name(Message(a)), "the requester has left the room");
      return;
    }
    if (handle != nullptr) handles[{pa.requester, *handle}] = p.number;
    a.request = pa.requester_request;
    deliver(*requester, encode(Delivery{p.identity, std::nullopt, std::move(a)}));
  }

  template <typename Query>
  void follow_handle(Participant& p, Query q, std::uint64_t number, const std::string& handle) {
    auto it = handles.find({p.number, handle});
    Participant* publisher = it == handles.end() ? nullptr : find(it->second);
    if (publisher == nullptr) {
      send_from_broker(p, failed_outcome(number, "no action of this participant holds the handle " + quoted(handle)));
      return;
    }
    const std::uint64_t b = next_request++;
    pending[b] = PendingAnswer{p.number, number, publisher->number};
    q.request = b;
    deliver(*publisher, encode(Delivery{p.identity, std::nullopt, std::move(q)}));
  }

  // --- Task Center ---

  // The agent a mint addresses: the participant it names by number, or else the agent of the
  // name (one at most: names of live agents are unique in a room). Nothing, with why, otherwise.
  std::variant<Participant*, std::string> mint_target(const Participant& minter, const TaskMint& m) {
    if (m.participant != 0) {
      Participant* q = find(m.participant);
      if (q == nullptr || q->doomed || q->stage != Stage::Joined || q->identity.kind != ParticipantKind::Agent ||
          q->identity.route.room != minter.identity.route.room) {
        return "participant " + std::to_string(m.participant) + " is not an agent in the room";
      }
      if (!m.agent.empty() && q->identity.name != m.agent) {
        return "participant " + std::to_string(m.participant) + " is the agent " + quote_escaped(q->identity.name) +
               ", not " + quoted(m.agent);
      }
      return q;
    }
    for (auto& [number, q] : participants) {
      if (q->stage == Stage::Joined && q->identity.kind == ParticipantKind::Agent && q->identity.name == m.agent &&
          q->identity.route.room == minter.identity.route.room && !q->doomed) {
        return q.get();
      }
    }
    return "no agent named " + quoted(m.agent) + " is in the room";
  }

  void mint(Participant& p, const TaskMint& m) {
    const TaskEnvelope& e = m.envelope;
    auto reply = [&](bool ok, std::string message) {
      note_for(
          p, log::Level::Info, ok ? "minted a task" : "refused to mint a task",
          {{"participant", p.number}, {"task", e.id}, {"run_id", e.run_id}, {"agent", m.agent}, {"message", message}});
      send_from_broker(p, TaskCenterReply{e.lease, ok, std::move(message)});
    };
    if (tasks.contains(e.lease)) return reply(false, "a task already holds this lease");
    auto target = mint_target(p, m);
    if (auto* why = std::get_if<std::string>(&target)) return reply(false, std::move(*why));
    Participant& agent = *std::get<Participant*>(target);
    tasks[e.lease] = Task{p.identity.route.room, e.id, e.run_id, agent.number, p.number, false};
    send_from_broker(agent, e);
    reply(true, "minted for participant " + std::to_string(agent.number));
  }

  void cancel_task(Participant& p, const TaskCancel& c) {
    auto t = tasks.find(c.lease);
    if (t == tasks.end() || t->second.room != p.identity.route.room) {
      send_from_broker(p, TaskCenterReply{c.lease, false, "no task holds this lease"});
      return;
    }
    t->second.cancelled = true;
    note_for(p, log::Level::Info, "cancelled a task",
             {{"participant", p.number}, {"task", t->second.id}, {"run_id", t->second.run_id}});
    send_from_broker(p, TaskCenterReply{c.lease, true, "cancelled"});
  }

  void cancellation_status(Participant& p, const CancellationStatusQuery& q) {
    auto t = tasks.find(q.lease);
    CancellationStatus status{q.request, false};
    if (t == tasks.end() || t->second.agent != p.number) {
      status.answer = CancellationError{"no task of this participant holds the lease"};
    } else if (t->second.run_id != q.run_id) {
      status.answer = CancellationError{"the run id does not match the task's lease"};
    } else {
      status.answer = t->second.cancelled;
    }
    send_from_broker(p, std::move(status));
  }

  void task_report(Participant& p, const RawFrame& raw, const Delivery& d, const TaskStatusReport& r) {
    auto t = tasks.find(r.lease);
    if (t == tasks.end() || t->second.agent != p.number) {
      drop(p, "task_status_report", "no task of this participant holds the lease");
      return;
    }
    note_for(p, log::Level::Info, "task report",
             {{"participant", p.number},
              {"task", t->second.id},
              {"run_id", r.run_id},
              {"state", task_state_name(r.state)},
              {"text", r.text}});
    if (Participant* minter = find(t->second.minter)) {
      if (const auto frame = relayed(p, d, raw)) deliver(*minter, *frame);
    }
  }
};

Broker::Broker(BrokerOptions options) : state_(std::make_unique<State>(std::move(options))) {}
Broker::~Broker() = default;

Result<void> Broker::listen() {
  State& s = *state_;
  s.listener = QUERN_TRY_CTX(listen_unix_socket(s.options.socket_path, s.options.socket_mode),
                             "listen on " + s.options.socket_path);
  return {};
}

Result<void> Broker::run() {
  State& s = *state_;
  if (!s.listener.valid()) QUERN_TRY(listen());
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  s.signals.reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
  s.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!s.signals.valid() || !s.epoll.valid()) return fail(os_error_text(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenKey;
  ::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, s.listener.get(), &ev);
  ev.data.u64 = kSignalKey;
  ::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, s.signals.get(), &ev);

  s.note(log::Level::Info, "listening", {{"socket", s.options.socket_path}});
  std::cout << "listening on " << s.options.socket_path << std::endl;

  bool running = true;
  epoll_event events[64];
  std::optional<Clock::time_point> next_deadline;
  while (running) {
    int timeout_ms = -1;
    if (next_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_deadline - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    const int n = ::epoll_wait(s.epoll.get(), events, 64, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    for (int i = 0; i < n; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kListenKey) {
        s.accept_all();
        continue;
      }
      if (key == kSignalKey) {
        running = false;
        continue;
      }
      Participant* p = s.find(key);
      if (p == nullptr || p->doomed) continue;
      if ((events[i].events & EPOLLOUT) && !p->out.empty()) s.flush(*p);
      if (!p->doomed && !p->reading_paused && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        s.readable(*p);
      }
      s.close_doomed();
    }
    const auto now = Clock::now();
    if (s.accept_again_at && now >= *s.accept_again_at) s.accept_again();
    // Frames that waited for the budget go on where others made room; connections past their
    // deadline close, which may make room again.
    while (true) {
      if (!s.waiting.empty()) s.resume_waiting();
      next_deadline = s.enforce_deadlines(now);
      const bool closing = !s.doomed.empty();
      s.close_doomed();
      if (!closing || s.waiting.empty()) break;
    }
    // A connection closed just now may have brought the listener's next try forward.
    if (s.accept_again_at && (!next_deadline || *s.accept_again_at < *next_deadline)) next_deadline = s.accept_again_at;
  }
  s.note(log::Level::Info, "stopping", {{"participants", s.participants.size()}});
  s.participants.clear();
  ::unlink(s.options.socket_path.c_str());
  return {};
}

}  // namespace quern::room
