// bench=instruction: how long the agent takes to carry out "Claude: turn the bullets into a
// table" in a document of 1,000 and of 10,000 blocks, with --pace-ms 0 and --no-model. A real
// broker, the scripted word processor holding the document, the agent, and an observer peer in
// the room; the time is measured at the observer, from the broker delivering the writer's change
// that completes the instruction to the delivery of the agent's last change set (the agent
// leaves at once after it, with --once). The instruction is typed once the agent has gone idle
// after reading the document. `cpu_ms` is the CPU time the agent spent (all its threads) from
// then until it exited, steadier than `ms` on a busy machine. Each figure is the median of a
// few rounds.
//
//   bench=instruction blocks=1000 ms=.. cpu_ms=..
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/timing.h"
#include "runtime/util/json.h"
#include "testing/json_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace quern;
using namespace quern::test;

constexpr const char* kRoom = "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192";
constexpr int kRounds = 3;

const ProcessOptions kQuiet{.env = {{"QUERN_LOG", "warn"}}, .unset_env = {"QUERN_SVC_COLLAB_FD"}};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench-instruction: %s\n", what.c_str());
  std::exit(1);
}

std::string document(std::size_t blocks) {
  std::string md = "# Bench\n\n";
  for (std::size_t i = 0; i + 4 < blocks; ++i) md += "Paragraph " + std::to_string(i) + " says a few words.\n\n";
  md += "- Name: Ada\n- Role - Lead\n- Tea\n";
  return md;
}

// The CPU time a running process has spent so far, over all its threads.
double process_cpu_ms(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double run_ns = 0;
    if (in >> run_ns) ns += run_ns;
  }
  return ns / 1e6;
}

// Waits until the process has stopped using the CPU (less than 1 ms in 100 ms), at most 10 s;
// its CPU time then.
double idle_cpu_ms(pid_t pid) {
  double last = process_cpu_ms(pid);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    const double now = process_cpu_ms(pid);
    if (now - last < 1.0) return now;
    last = now;
  }
  return last;
}

// The CPU time of the children this process has waited for so far.
double waited_children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Round {
  double ms = 0;
  double cpu_ms = 0;
};

// Milliseconds from the writer's last change set to the agent's last one, as the observer saw
// them, and the agent's CPU time from the instruction to its exit.
Round run_round(std::size_t blocks) {
  TempDir dir;
  const std::string socket = dir.file("room.sock");
  write_file(dir.file("doc.md"), document(blocks));
  const std::string room_tool = built_program("quern-room");
  Child broker = Child::spawn({room_tool, "serve", "--socket", socket}, kQuiet);
  if (!broker.wait_for_stdout("listening on", 10s)) die("the broker did not start");
  Child writer = Child::spawn(
      {room_tool, "app", "word-processor", "--socket", socket, "--room", kRoom, "--markdown", dir.file("doc.md")},
      kQuiet);
  if (!writer.wait_for_stdout("\"event\":\"joined\"", 30s)) die("the writer did not join");
  Child observer = Child::spawn(
      {room_tool, "peer", "--socket", socket, "--room", kRoom, "--name", "observer", "--no-stdin"}, kQuiet);
  if (!observer.wait_for_stdout("\"frame\":\"joined\"", 10s)) die("the observer did not join");
  ProcessOptions agent_options{.env = {{"QUERN_LOG", "info"}}, .unset_env = {"QUERN_SVC_COLLAB_FD"}};
  Child agent = Child::spawn({built_program("quern-agent"), "--workspace", kRoom, "--endpoint", socket, "--no-model",
                              "--once", "--pace-ms", "0", "--settle-ms", "0"},
                             agent_options);
  if (!agent.wait_for_stderr("received the document", 30s)) die("the agent got no document: " + agent.err());
  // Once the agent has read the document it was given, so that neither figure counts that.
  const double cpu_before = idle_cpu_ms(agent.pid());
  writer.write_stdin("append Claude: turn the bullets into a table\n");
  const double waited_before = waited_children_cpu_ms();
  if (!agent.wait(60s)) die("the agent did not finish: " + agent.err());
  const double agent_cpu = waited_children_cpu_ms() - waited_before;
  std::this_thread::sleep_for(300ms);

  std::int64_t from = -1, to = -1;
  const std::string& out = observer.out();
  for (const Json& frame : json_lines(out, "frame", "document_bytes")) {
    const std::string name = frame.value("from", Json::object()).value("name", "");
    const std::int64_t when = frame.value("at_ms", std::int64_t{-1});
    if (name == "writer") from = when;
    if (name == "Claude" && from >= 0) to = when;
  }
  writer.write_stdin("quit\n");
  if (from < 0 || to < 0) die("the observer saw no change sets: " + out.substr(0, 2000));
  return Round{static_cast<double>(to - from), agent_cpu - cpu_before};
}

}  // namespace

int main() {
  for (std::size_t blocks : {std::size_t{1000}, std::size_t{10000}}) {
    std::vector<double> ms, cpu_ms;
    for (int r = 0; r < kRounds; ++r) {
      const Round round = run_round(blocks);
      ms.push_back(round.ms);
      cpu_ms.push_back(round.cpu_ms);
    }
    std::printf("bench=instruction blocks=%zu ms=%.0f cpu_ms=%.0f\n", blocks, bench::median(ms), bench::median(cpu_ms));
    std::fflush(stdout);
  }
  return 0;
}
