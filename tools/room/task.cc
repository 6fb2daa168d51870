/*
 * Mints one task for an agent over its own broker connection and follows the task to its end,
 * without the scripted-participant loop. run_task installs the signal handlers and connects.
 * Minter::run then joins the room, sends the mint on the first Joined event and polls in 10 ms
 * waits, printing each matching reply, status report and step report as a JSON line. It returns 0
 * when the task completes, and 1 on a refused mint, a failed or cancelled task, a lost connection
 * or a stop signal.
 */
#include "tools/room/task.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>

#include "runtime/collab/collaboration_manager.h"
#include "runtime/collab/unix_socket.h"
#include "runtime/util/json.h"
#include "tools/room/message_json.h"

namespace quern::room {
namespace {

using namespace quern::collab;

std::atomic<bool> g_task_stop{false};

// Only sets the atomic flag; the run loop sees it within one wait.
void on_task_signal(int) { g_task_stop = true; }

void print_line(const Json& line) { std::cout << dump_json(line) << std::endl; }

std::uint64_t random_run_id() {
  std::random_device device;
  std::uint64_t id = 0;
  while (id == 0) id = (static_cast<std::uint64_t>(device()) << 32) | device();
  return id;
}

TaskEnvelope envelope_for(const TaskOptions& options) {
  TaskEnvelope e;
  e.id = options.id.value_or("task-" + Uuid::new_v4().to_string());
  e.title = options.title;
  e.lease = options.lease.value_or(Uuid::new_v4().to_string());
  // Uses the defaulted id, so a generated id is the one named in the bound context.
  e.context_json = options.context_json.value_or(bound_task_context(e.id, e.title));
  e.run_id = options.run_id.value_or(random_run_id());
  e.version = 1;
  e.model_allowed = options.model_allowed;
  return e;
}

class Minter {
 public:
  Minter(const TaskOptions& options, CollaborationManager manager)
      : options_(options), manager_(std::move(manager)), envelope_(envelope_for(options)) {}

  int run() {
    manager_.join_route(options_.room);
    while (!g_task_stop) {
      // Checked before each wait, so a due cancel goes out within about one 10 ms wait plus the
      // time spent handling events.
      if (minted_at_ && options_.cancel_after_ms && !cancel_sent_ &&
          std::chrono::steady_clock::now() - *minted_at_ >= std::chrono::milliseconds(*options_.cancel_after_ms)) {
        cancel_sent_ = true;
        send(TaskCancel{envelope_.lease});
      }
      manager_.wait(std::chrono::milliseconds(10));
      auto events = manager_.poll();
      // A failed poll, such as when the broker goes away, ends the run with status 1.
      if (!events) {
        print_line(Json{{"task", "closed"}, {"reason", events.error().to_string()}});
        return 1;
      }
      for (const auto& e : *events) {
        if (auto status = react(e)) return *status;
      }
    }
    manager_.close();
    return 1;
  }

 private:
  // A send failure is printed as a JSON line and does not end the run.
  void send(Message m) {
    if (auto r = manager_.send(std::move(m)); !r)
      print_line(Json{{"task", "error"}, {"message", r.error().to_string()}});
  }

  // The exit status once the task is over; nothing while it goes on.
  std::optional<int> react(const CollabEvent& e) {
    // Only the first Joined mints; later ones are ignored.
    if (e.is<Joined>() && !mint_sent_) {
      mint_sent_ = true;
      send(TaskMint{options_.agent, envelope_, 0});
      return std::nullopt;
    }
    if (const auto* reply = e.get<TaskCenterReply>(); reply && reply->lease == envelope_.lease) {
      print_line(event_to_json(e));
      if (!minted_at_) {
        // Only the first reply for the lease decides: a refusal ends the run with 1, and an
        // acceptance starts the cancel clock.
        if (!reply->ok) return 1;
        minted_at_ = std::chrono::steady_clock::now();
      }
      return std::nullopt;
    }
    if (const auto* report = e.get<TaskStatusReport>(); report && report->lease == envelope_.lease) {
      print_line(event_to_json(e));
      switch (report->state) {
        case TaskState::Completed: return 0;
        case TaskState::Failed:
        case TaskState::Cancelled: return 1;
        // Any other state leaves the task running.
        default: return std::nullopt;
      }
    }
    if (const auto* step = e.get<StepReport>();
        step && step->agent == options_.agent && step->context_json == envelope_.context_json) {
      print_line(event_to_json(e));
    }
    return std::nullopt;
  }

  const TaskOptions& options_;
  CollaborationManager manager_;
  TaskEnvelope envelope_;
  bool mint_sent_ = false;
  bool cancel_sent_ = false;
  std::optional<std::chrono::steady_clock::time_point> minted_at_;
};

}  // namespace

std::string bound_task_context(const std::string& id, const std::string& title) {
  return dump_json(Json{{"purpose", title}, {"group", Json{{"id", id}, {"label", title}, {"kind", "task"}}}});
}

int run_task(const TaskOptions& options) {
  struct sigaction sa {};
  sa.sa_handler = on_task_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto fd = connect_unix_socket(options.socket);
  if (!fd) {
    std::cerr << "Error: " << fd.error().with_context("connect to the broker at " + options.socket).report() << "\n";
    return 1;
  }
  auto manager = CollaborationManager::for_route_from(ConnectedSocket{std::move(*fd)}, options.app, options.room,
                                                      std::nullopt, options.name, "app");
  if (!manager) {
    std::cerr << "Error: " << manager.error().report() << "\n";
    return 1;
  }
  Minter minter(options, std::move(*manager));
  return minter.run();
}

}  // namespace quern::room
