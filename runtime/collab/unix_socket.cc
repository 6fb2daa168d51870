/*
 * Opens, binds and checks Unix stream sockets for a broker and its clients, turning each failure
 * into a Result whose text comes from os_error_text. socket_address checks that a path fits
 * sun_path before connect_unix_socket or listen_unix_socket creates a socket. listen_unix_socket
 * calls connect_unix_socket to tell a live listener from a stale socket file left at its path. The
 * remaining helpers act on descriptors already open, reading their flags before writing them.
 */
#include "runtime/collab/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quern::collab {
namespace {

Result<sockaddr_un> socket_address(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return fail("the socket path is empty");
  // sun_path must keep room for the terminating zero that addr{} left in place: with a 108-byte
  // sun_path, as on Linux, a 107-byte path is accepted and a 108-byte one fails.
  if (path.size() >= sizeof(addr.sun_path)) {
    return fail("the socket path is longer than " + std::to_string(sizeof(addr.sun_path) - 1) + " bytes");
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<UniqueFd> connect_unix_socket(std::string_view path) {
  const sockaddr_un addr = QUERN_TRY(socket_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(os_error_text(errno));
  // A connect interrupted by a signal is retried; any other failure is returned at once.
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
  return fd;
}

Result<UniqueFd> listen_unix_socket(std::string_view path, mode_t mode, int backlog) {
  // Bits above the permission bits are refused: mode 04600 fails with "the socket mode 04600 is
  // more than 0777".
  if ((mode & ~mode_t{0777}) != 0) {
    char octal[16];
    std::snprintf(octal, sizeof octal, "0%o", static_cast<unsigned>(mode));
    return fail(std::string("the socket mode ") + octal + " is more than 0777");
  }
  const sockaddr_un addr = QUERN_TRY(socket_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(os_error_text(errno));
  // The file is made owner-only (or narrower) by the umask of the bind, then given its mode.
  auto bind_owner_only = [&] {
    // Umask 0177 leaves at most 0600 on the file bind creates; errno is carried past the restoring
    // umask call so the caller reads bind's own error.
    const mode_t previous = ::umask(0177);
    const int r = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int error = errno;
    ::umask(previous);
    errno = error;
    return r;
  };
  if (bind_owner_only() != 0) {
    // Only EADDRINUSE, a file already at the path, leads to the stale-file check; any other bind
    // error is final.
    if (errno != EADDRINUSE) return fail(os_error_text(errno));
    // A socket file is there: replace it only when nobody answers on it any more.
    struct stat st {};
    const std::string p(path);
    // A path that is gone or is not a socket is never unlinked; it is reported as the address
    // being in use.
    if (::stat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(os_error_text(EADDRINUSE));
    // A successful connect means a live listener; the connected descriptor is dropped at once.
    if (connect_unix_socket(path)) return fail("another broker is listening on " + p);
    ::unlink(p.c_str());
    if (bind_owner_only() != 0) return fail(os_error_text(errno));
  }
  // Chmod runs after bind, so the bits go from the umask's owner-only setting straight to `mode`.
  if (::chmod(std::string(path).c_str(), mode) != 0) return fail(os_error_text(errno));
  if (::listen(fd.get(), backlog) != 0) return fail(os_error_text(errno));
  return fd;
}

Result<void> check_stream_socket(int fd) {
  // F_GETFD fails for a descriptor that is not open, so each later message can assume an open one.
  if (::fcntl(fd, F_GETFD) < 0) return fail("descriptor " + std::to_string(fd) + " is not open");
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    return fail("descriptor " + std::to_string(fd) + " is not a socket");
  }
  if (type != SOCK_STREAM) return fail("descriptor " + std::to_string(fd) + " is not a stream socket");
  return {};
}

void set_socket_buffers(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

Result<void> set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(os_error_text(errno));
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // The flags are written only when they change, so a descriptor already in the wanted mode costs
  // one call.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> set_close_on_exec(int fd, bool close_on_exec) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return fail(os_error_text(errno));
  const int wanted = close_on_exec ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
  if (wanted != flags && ::fcntl(fd, F_SETFD, wanted) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace quern::collab
