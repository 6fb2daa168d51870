// bench=task-run: what the agent adds to a task of three brokered actions. A real broker and a
// scripted publisher (`quern-room peer`) that completes each action on its first status query;
// the agent's task-run code in this process on a session connected to that broker, planning with
// an in-process model that answers at once (one listing, then the plan of three actions); the
// Task Center's minter is a participant of this process too. The time runs from the mint leaving
// the minter to the completed report reaching it, so it holds the broker's hops both ways.
// `overhead_ms` is that less the polling sleeps the mode must take (one 50 ms sleep before the
// status query of each action): what the agent's own work and the room's round trips cost. Each
// figure is the median of the rounds.
//
//   bench=task-run actions=3 ms=.. overhead_ms=..
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/agent/src/startup/startup.h"
#include "apps/agent/src/task_runs/task_runs.h"
#include "bench/support/timing.h"
#include "runtime/collab/collaboration_manager.h"
#include "runtime/collab/unix_socket.h"
#include "runtime/util/json.h"
#include "runtime/util/log.h"
#include "testing/json_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace quern;
using namespace quern::test;

constexpr const char* kRoom = "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192";
constexpr int kWarmup = 3;
constexpr int kRounds = 20;
constexpr std::size_t kActions = 3;
constexpr double kPollingSleepMs = 50.0 * kActions;

const ProcessOptions kQuiet{.env = {{"QUERN_LOG", "warn"}}, .unset_env = {"QUERN_SVC_COLLAB_FD"}};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench-task-run: %s\n", what.c_str());
  std::exit(1);
}

// A model that lists the operations on its first turn and plans `operations` on the next.
class InstantModel final : public agent::platform::ModelClient {
 public:
  explicit InstantModel(std::vector<std::string> operations) : operations_(std::move(operations)) {}
  bool available(std::string_view, std::string_view) const override { return true; }
  std::expected<std::string, gateway::ClientError> plan(std::string_view, std::string_view, const Json& request,
                                                        Duration) override {
    Json call{{"type", "tool_use"}, {"id", "t"}};
    if (request["messages"].size() == 1) {
      call["name"] = "list_operations";
      call["input"] = Json::object();
    } else {
      Json steps = Json::array();
      for (const auto& op : operations_) steps.push_back(Json{{"operation", op}, {"arguments", Json::object()}});
      call["name"] = "plan";
      call["input"] = Json{{"steps", steps}, {"why", "bench"}};
    }
    return dump_json(Json{{"content", Json::array({call})}, {"stop_reason", "tool_use"}});
  }

 private:
  std::vector<std::string> operations_;
};

}  // namespace

int main() {
  ::setenv("QUERN_LOG", "warn", 0);  // the agent's task reports would fill the output
  (void)log::install_from_environment();
  TempDir dir;
  const std::string socket = dir.file("room.sock");
  const std::string room_tool = built_program("quern-room");
  Child broker = Child::spawn({room_tool, "serve", "--socket", socket}, kQuiet);
  if (!broker.wait_for_stdout("listening on", 10s)) die("the broker did not start");

  Json offers = Json::array();
  std::vector<std::string> local_ids;
  for (std::size_t i = 0; i < kActions; ++i) {
    const std::string resource = "files.entry:" + std::to_string(i);
    offers.push_back(Json{{"resource_id", resource},
                          {"action_name", "share"},
                          {"resource_kind", "files.entry"},
                          {"resource_label", "file " + std::to_string(i)},
                          {"action_label", "share the file"}});
    local_ids.push_back(resource + "#share");
  }
  write_file(dir.file("offers.json"), dump_json(offers));
  write_file(dir.file("actions.json"), R"({"*": {"states": ["accepted", "succeeded"]}})");
  Child publisher =
      Child::spawn({room_tool, "peer", "--socket", socket, "--room", kRoom, "--name", "files", "--app", "files",
                    "--no-stdin", "--publish", dir.file("offers.json"), "--actions", dir.file("actions.json")},
                   kQuiet);
  if (!publisher.wait_for_stdout("\"frame\":\"joined\"", 10s)) die("the publisher did not join");
  const auto welcome = json_lines(publisher.out(), "peer", "welcome");
  if (welcome.empty()) die("the publisher printed no welcome");
  const std::string prefix = "broker:" + std::to_string(welcome.front().value("participant", 0)) + ":";
  std::vector<std::string> operations;
  for (const auto& id : local_ids) operations.push_back(prefix + id);

  agent::SessionSettings settings;
  settings.app = "ix.quern.word-processor";
  settings.name = "Claude";
  settings.workspace = *Uuid::parse(kRoom);
  settings.endpoint = socket;
  auto session = agent::connect(settings, agent::agent_permissions(settings));
  if (!session) die("the agent could not connect: " + session.error().report());
  // The publisher's offers reach the agent in a catalogue update, perhaps after it joined.
  while (session->broker.records.empty() || session->broker.records.front().offers.size() < kActions) {
    auto event = session->room.next_event(10s);
    if (!event || !*event) die("the agent got no catalogue with the publisher's offers");
    if (const auto* update = (*event)->get<collab::CatalogueUpdate>()) session->broker.store(*update);
  }
  InstantModel model(operations);
  agent::ModelSelection selection{"bench", "Bench", "m", true, 10s, true};
  agent::TaskRuns runs{*session, agent::TaskModel{&model, selection, true}, {}};

  auto minter_fd = collab::connect_unix_socket(socket);
  if (!minter_fd) die("the minter could not connect");
  auto minter =
      collab::CollaborationManager::for_route_from(collab::ConnectedSocket{std::move(*minter_fd)}, "ix.quern.tasks",
                                                   *Uuid::parse(kRoom), std::nullopt, "tasks", "app");
  if (!minter) die("the minter could not join: " + minter.error().report());
  (void)minter->join_route(*Uuid::parse(kRoom));

  std::vector<double> ms, overhead;
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    const std::string id = "t" + std::to_string(round);
    const std::string title = "share the files";
    collab::TaskEnvelope envelope{
        id,
        title,
        "lease-" + id,
        dump_json(Json{{"purpose", title}, {"group", {{"id", id}, {"label", title}, {"kind", "task"}}}}),
        static_cast<std::uint64_t>(round) + 1,
        1,
        true};
    const auto t0 = bench::WallClock::now();
    (void)minter->send(collab::TaskMint{"Claude", envelope, 0});
    std::optional<collab::TaskEnvelope> received;
    while (!received) {
      auto event = session->room.next_event(10s);
      if (!event || !*event) die("the agent got no envelope");
      if (const auto* update = (*event)->get<collab::CatalogueUpdate>()) session->broker.store(*update);
      if (const auto* e = (*event)->get<collab::TaskEnvelope>()) received = *e;
    }
    if (!agent::run_task(runs, *received)) die("the mode ended");
    std::optional<double> done;
    while (!done) {
      if (!minter->wait(10s)) die("no completed report");
      auto events = minter->poll();
      if (!events) die("the minter lost the broker");
      for (const auto& e : *events) {
        const auto* report = e.get<collab::TaskStatusReport>();
        if (report == nullptr || report->lease != envelope.lease) continue;
        if (report->state == collab::TaskState::Completed) done = bench::ms_since(t0);
        if (report->state == collab::TaskState::Failed || report->state == collab::TaskState::Cancelled) {
          die("the task did not complete: " + report->text.value_or(""));
        }
      }
    }
    publisher.out();  // reads what the publisher printed, so that its output pipe never fills
    if (round >= kWarmup) {
      ms.push_back(*done);
      overhead.push_back(*done - kPollingSleepMs);
    }
  }
  std::printf("bench=task-run actions=%zu ms=%.2f overhead_ms=%.2f\n", kActions, bench::median(ms),
              bench::median(overhead));
  std::fflush(stdout);
  return 0;
}
