// What the integration tests set up around the agent: a real `quern-room serve` in a fresh
// directory, the scripted participants they need (the word processor holding a document, a bare
// peer), the agent run once to its end, and readers of the JSON lines the scripted participants
// print. Header-only; every test program of this folder includes it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/json_lines.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace quern::test {

using namespace std::chrono_literals;

inline const std::string kAgent = built_program("quern-agent");
inline const std::string kRoomTool = built_program("quern-room");
inline constexpr const char* kRoom = "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192";
inline const ProcessOptions kQuiet{.env = {{"QUERN_LOG", "info"}}, .unset_env = {"QUERN_SVC_COLLAB_FD"}};

// The markdown of the last "document" line the scripted word processor printed; empty when it
// printed none.
inline std::string last_markdown(std::string_view out) {
  const auto documents = json_lines(out, "event", "document");
  return documents.empty() ? std::string() : documents.back().value("markdown", "");
}

// How one run of the agent ended: its exit status and log, and the document the word processor
// held afterwards.
struct AgentRun {
  int status = -1;
  std::string log;
  std::string markdown;
};

// A broker on a socket in its own directory, started and listening.
class Room {
 public:
  Room() : socket_(dir_.file("room.sock")) {
    broker_.emplace(Child::spawn({kRoomTool, "serve", "--socket", socket_}, kQuiet));
    EXPECT_TRUE(broker_->wait_for_stdout("listening on", 5s)) << broker_->err();
  }
  const std::string& socket() const { return socket_; }
  Child& broker() { return *broker_; }
  // Writes `content` into the room's directory; its path.
  std::string file(const std::string& name, const std::string& content) {
    write_file(dir_.file(name), content);
    return dir_.file(name);
  }

  // The scripted word processor holding `markdown` on this room's route, once it has joined.
  Child writer(const std::string& markdown, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{kRoomTool, "app",        "word-processor",        "--socket", socket_, "--room",
                                  kRoom,     "--markdown", file("doc.md", markdown)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Child c = Child::spawn(argv, kQuiet);
    EXPECT_TRUE(c.wait_for_stdout("\"event\":\"joined\"", 5s)) << c.out() << c.err();
    return c;
  }
  // A scripted peer named `name` (on the word processor's route unless `extra` names an app)
  // that has joined the room.
  Child peer(const std::string& name = "app", std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{kRoomTool, "peer", "--socket", socket_, "--room", kRoom, "--name", name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Child p = Child::spawn(argv, kQuiet);
    EXPECT_TRUE(p.wait_for_stdout("\"frame\":\"joined\"", 5s)) << p.err();
    return p;
  }
  // The agent's command line for this room with `extra` after it.
  std::vector<std::string> agent_argv(std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv{kAgent, "--workspace", kRoom, "--endpoint", socket_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

 private:
  TempDir dir_;
  std::string socket_;
  std::optional<Child> broker_;
};

// The agent run to its end (with --once it ends after one instruction) beside a word processor
// started with --print-final --no-stdin; the word processor is then stopped, so that it prints
// the document it holds. `while_running` is called every 100 ms while the agent runs (to keep
// reading other participants, whose output pipes would otherwise fill).
template <typename WhileRunning>
AgentRun run_agent_once(Room& room, Child& writer, const std::vector<std::string>& agent_args,
                        const ProcessOptions& options, WhileRunning while_running) {
  Child agent = Child::spawn(room.agent_argv(agent_args), options);
  std::optional<int> status;
  for (int i = 0; i < 600 && !status; ++i) {
    status = agent.wait(100ms);
    while_running();
  }
  // The agent's last change set reaches the writer before it prints its final document.
  std::this_thread::sleep_for(200ms);
  writer.stop();
  return AgentRun{status.value_or(-1), agent.err(), last_markdown(writer.out())};
}

inline AgentRun run_agent_once(Room& room, Child& writer, const std::vector<std::string>& agent_args,
                               const ProcessOptions& options = kQuiet) {
  return run_agent_once(room, writer, agent_args, options, [] {});
}

}  // namespace quern::test
