/*
 * Starts a quern-room broker as a child process for a test and spawns participants that connect to
 * its socket. The constructor waits for the broker's start-up line. The destructor stops the
 * broker and checks its exit status and stderr, so both ends of its life become test assertions.
 * Each participant method blocks until the child reports that it joined.
 */
#include "testing/broker_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace quern::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

BrokerProcess::BrokerProcess(std::vector<std::string> extra_args, ProcessOptions options, int max_descriptors)
    : socket_(dir_.file("room.sock")), options_(std::move(options)) {
  std::vector<std::string> argv = joined({built_program("quern-room"), "serve", "--socket", socket_}, extra_args);
  if (max_descriptors != 0) {
    // With a descriptor limit, the command runs under sh: sh sets the limit, then execs the broker
    // with the original arguments as "$@" ("broker" fills $0). After exec, the child's pid is the
    // broker's own.
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "ulimit -n " + std::to_string(max_descriptors) + " && exec \"$@\"", "broker"});
  }
  child_.emplace(Child::spawn(argv, options_));
  // A broker that never prints the line only records a failure; the object is still built, and the
  // destructor still stops the child.
  if (!child_->wait_for_stdout("listening on", 5s)) ADD_FAILURE() << "the broker did not start: " << child_->err();
}

BrokerProcess::~BrokerProcess() {
  if (!child_) return;
  // Sends SIGTERM and allows up to 20 s to exit; any exit status other than 0 fails the test.
  const int status = child_->stop(SIGTERM, 20s);
  const std::string& err = child_->err();
  EXPECT_EQ(status, 0) << "the broker did not stop cleanly";
  for (const char* fault : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const auto at = err.find(fault);
    // Shows up to 4000 characters of stderr, starting at the first match of the marker.
    EXPECT_EQ(at, std::string::npos) << "the broker reported: " << err.substr(at == std::string::npos ? 0 : at, 4000);
  }
}

std::string BrokerProcess::file(const std::string& name, const std::string& content) const {
  write_file(dir_.file(name), content);
  return dir_.file(name);
}

Child BrokerProcess::word_processor(const std::vector<std::string>& args) const {
  Child c = Child::spawn(
      joined({built_program("quern-room"), "app", "word-processor", "--socket", socket_, "--room", kRoomA}, args),
      options_);
  EXPECT_TRUE(c.wait_for_stdout("\"event\":\"joined\"", 5s)) << c.out() << c.err();
  return c;
}

Child BrokerProcess::photos(const std::vector<std::string>& args) const {
  Child c = Child::spawn(
      joined({built_program("quern-room"), "app", "photos", "--socket", socket_, "--room", kRoomA}, args), options_);
  EXPECT_TRUE(c.wait_for_stdout("\"event\":\"joined\"", 5s)) << c.out() << c.err();
  return c;
}

Child BrokerProcess::peer(const std::vector<std::string>& args) const {
  Child c = Child::spawn(joined({built_program("quern-room"), "peer", "--socket", socket_, "--room", kRoomA}, args),
                         options_);
  // Peers announce themselves with a "frame" key, not the "event" key the apps print on stdout.
  EXPECT_TRUE(c.wait_for_stdout("\"frame\":\"joined\"", 5s)) << c.err();
  return c;
}

std::vector<std::string> BrokerProcess::agent_argv(const std::vector<std::string>& args) const {
  // Only builds the command line; the caller starts the agent, with the room id as its workspace
  // and the socket as its endpoint.
  return joined({built_program("quern-agent"), "--workspace", kRoomA, "--endpoint", socket_}, args);
}

}  // namespace quern::test
