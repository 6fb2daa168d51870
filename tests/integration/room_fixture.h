// What the integration tests set up around the agent: the broker (testing/broker_process.h) with
// the scripted participants they need (the word processor holding a document, a bare peer), the
// agent run once to its end, and readers of the JSON lines the scripted participants print.
// Header-only; every test program of this folder includes it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/broker_process.h"
#include "testing/json_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace quern::test {

using namespace std::chrono_literals;

inline const std::string kAgent = built_program("quern-agent");
inline const std::string kRoomTool = built_program("quern-room");
inline constexpr const char* kRoom = kRoomA;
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

// The broker with the integration tests' quiet options, and the participants they start in
// its room.
class Room {
 public:
  Room() : broker_({}, kQuiet) {}
  const std::string& socket() const { return broker_.socket(); }
  Child& broker() { return broker_.process(); }
  // Writes `content` into the room's directory; its path.
  std::string file(const std::string& name, const std::string& content) { return broker_.file(name, content); }

  // The scripted word processor holding `markdown` on this room's route, once it has joined.
  Child writer(const std::string& markdown, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--markdown", file("doc.md", markdown)};
    args.insert(args.end(), extra.begin(), extra.end());
    return broker_.word_processor(args);
  }
  // The scripted word processor started with `args` (a document to hold among them).
  Child word_processor(const std::vector<std::string>& args) { return broker_.word_processor(args); }
  // The scripted photo editor on this room's route, once it has joined.
  Child photos(std::vector<std::string> args = {}) { return broker_.photos(args); }
  // A scripted peer named `name` (on the word processor's route unless `extra` names an app)
  // that has joined the room.
  Child peer(const std::string& name = "app", std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--name", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return broker_.peer(args);
  }
  // The agent's command line for this room with `extra` after it.
  std::vector<std::string> agent_argv(std::vector<std::string> extra = {}) const { return broker_.agent_argv(extra); }

 private:
  BrokerProcess broker_;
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
