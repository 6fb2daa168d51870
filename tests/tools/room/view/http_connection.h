// A loopback HTTP connection spoken to byte for byte, for the room view's tests: what is sent is
// exactly what the test wrote (duplicate headers, a missing Host), and what comes back is read
// as it arrives (an event stream that never ends). Reads wait at most 10 s.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quern::room::view::test {

class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Connection() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(std::string_view text) {
    return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until `until` has been seen `count` times, or the peer closes; what was read.
  std::string read_until(std::string_view until = {}, std::size_t count = 1) {
    char buffer[4096];
    while (until.empty() || occurrences(until) < count) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got_.append(buffer, static_cast<std::size_t>(n));
    }
    return got_;
  }

 private:
  std::size_t occurrences(std::string_view what) const {
    std::size_t n = 0;
    for (std::size_t at = got_.find(what); at != std::string::npos; at = got_.find(what, at + 1)) ++n;
    return n;
  }
  int fd_;
  bool connected_ = false;
  std::string got_;
};

inline int status_of(const std::string& response) {
  if (response.size() < 12 || response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(response.substr(9, 3));
}

}  // namespace quern::room::view::test
