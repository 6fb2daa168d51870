// A real `quern-room serve` for tests and benchmarks: started on a socket in a fresh directory
// of its own and listening when the constructor returns (a broker that does not come up fails
// the test), stopped with the object. The scripted participants are started beside it through
// it, each on the room `kRoomA` and returned once it has joined (a participant that does not
// join within 5 s fails the test). Not thread-safe; the test's thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace quern::test {

// Two rooms, for tests that need a room and one beside it.
inline constexpr const char* kRoomA = "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192";
inline constexpr const char* kRoomB = "0c3d8e55-1f2a-4b6c-9d7e-8f9a0b1c2d3e";

class BrokerProcess {
 public:
  // `extra_args` follow "serve --socket {socket}"; `options` are the broker's and every
  // participant's started through it. `max_descriptors`, when not 0, is the broker's limit of
  // open descriptors (RLIMIT_NOFILE).
  explicit BrokerProcess(std::vector<std::string> extra_args = {}, ProcessOptions options = {},
                         int max_descriptors = 0);
  // Stops the broker as a signal would; a test fails when the broker did not exit cleanly or
  // reported a fault of its own (a sanitizer report, when built with the sanitizers).
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  const std::string& socket() const { return socket_; }
  Child& process() { return *child_; }
  pid_t pid() const { return child_->pid(); }
  // What the broker logged so far, and whether it logs `text` within `timeout`.
  std::string log() { return child_->err(); }
  bool log_contains(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    return child_->wait_for_stderr(text, timeout);
  }
  // Writes `content` into the broker's directory and returns its path.
  std::string file(const std::string& name, const std::string& content) const;

  // `quern-room app word-processor` on this broker's socket and room `kRoomA`, `args` after that.
  Child word_processor(const std::vector<std::string>& args = {}) const;
  // `quern-room app photos` on this broker's socket and room `kRoomA`, `args` after that.
  Child photos(const std::vector<std::string>& args = {}) const;
  // `quern-room peer` on this broker's socket and room `kRoomA`, `args` after that.
  Child peer(const std::vector<std::string>& args = {}) const;
  // The agent's command line for this broker and room `kRoomA` (as its workspace), `args` after it.
  std::vector<std::string> agent_argv(const std::vector<std::string>& args = {}) const;

 private:
  TempDir dir_;
  std::string socket_;
  ProcessOptions options_;
  std::optional<Child> child_;
};

}  // namespace quern::test
