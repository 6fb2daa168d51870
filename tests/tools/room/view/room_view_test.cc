// `quern-room view` as a participant of a real room: it shows the word processor's document as
// the room has it (markup escaped) and writes a visitor's paragraph into it as a change the
// word processor merges.
#include "tools/room/view/room_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/util/json.h"
#include "testing/broker_process.h"
#include "testing/process.h"
#include "tests/tools/room/view/http_connection.h"

namespace quern::room::view {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Spawns the real `quern-room view` program as a member of room A over the broker's socket,
// serving HTTP at `http`. With port 0 the system picks a free port, which port_of reads back from
// the program's stdout.
quern::test::Child start_view(const quern::test::BrokerProcess& broker, const std::string& http) {
  return quern::test::Child::spawn({quern::test::built_program("quern-room"), "view", "--socket", broker.socket(),
                                    "--room", quern::test::kRoomA, "--http", http});
}

std::uint16_t port_of(quern::test::Child& view) {
  const std::string& out = view.out();
  const std::size_t at = out.find("\"url\":\"http://127.0.0.1:");
  // Returns 0 while the URL line has not been printed yet; callers assert that the port is
  // nonzero.
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(out.substr(at + 24)));
}

std::string post(std::uint16_t port, std::string_view body) {
  test::Connection c(port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // `Connection: close` makes the server end the response, so read_until() with no marker reads to
  // the end of it.
  c.send("POST /api/paragraph HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body));
  return c.read_until();
}

TEST(RoomView, ShowsTheRoomsDocumentAndWritesAVisitorsParagraphIntoIt) {
  quern::test::BrokerProcess broker;
  const std::string brief = broker.file("brief.md", "# Brief\n\nSay <b>hi</b>\n");
  quern::test::Child writer = broker.word_processor({"--markdown", brief, "--no-stdin"});
  quern::test::Child view = start_view(broker, "127.0.0.1:0");
  // Waits for the view's first `received` line, meaning it has the room's document, before it
  // reads the port.
  ASSERT_TRUE(view.wait_for_stdout("\"reason\":\"received\"", 10s)) << view.out() << view.err();
  const std::uint16_t port = port_of(view);
  ASSERT_NE(port, 0);

  test::Connection page(port);
  ASSERT_TRUE(page.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  // The markdown's `<b>` reaches the page as entities. The heading's markup travels inside a JSON
  // string, hence the escaped quotes.
  EXPECT_THAT(page.read_until("Say &lt;b&gt;hi&lt;/b&gt;"), HasSubstr("<h1 class=\\\"blk heading\\\""));

  const std::string appended = post(port, R"({"text":"From the page"})");
  EXPECT_EQ(test::status_of(appended), 200) << appended;
  // The edit goes from the view through the room. Seeing its text in the word processor's output
  // shows that the word processor merged it.
  EXPECT_TRUE(writer.wait_for_stdout("From the page", 5s)) << "the word processor merged it:\n" << writer.out();
  EXPECT_THAT(page.read_until("From the page"), HasSubstr("From the page"));

  // Replacing a block id the document lacks is refused with 409 and a reason, rather than turned
  // into an append.
  const std::string gone = post(port, R"({"text":"x","replace":"no-such-block"})");
  EXPECT_EQ(test::status_of(gone), 409);
  EXPECT_THAT(gone, HasSubstr("no longer in the document"));

  EXPECT_EQ(view.stop(), 0);
  // A sanitizer or undefined-behaviour report on the view's stderr fails the test, even after a
  // zero exit status.
  for (const char* fault : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    EXPECT_THAT(view.err(), ::testing::Not(HasSubstr(fault)));
  }
}

TEST(RoomView, ListensOnlyOnALoopbackAddress) {
  quern::test::BrokerProcess broker;
  // A wildcard address, a host name and a non-loopback address each make the view exit with status
  // 2 and an error naming loopback.
  for (const char* address : {"0.0.0.0:0", "localhost:0", "10.0.0.1:8080"}) {
    const auto result = quern::test::run_process({quern::test::built_program("quern-room"), "view", "--socket",
                                                  broker.socket(), "--room", quern::test::kRoomA, "--http", address});
    EXPECT_EQ(result.status, 2) << address;
    EXPECT_THAT(result.err, HasSubstr("loopback")) << address;
  }
}

}  // namespace
}  // namespace quern::room::view
