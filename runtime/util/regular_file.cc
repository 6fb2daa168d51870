#include "runtime/util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quern {

namespace {

std::string errno_message(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // A look before opening keeps us from opening a device at all (opening some has effects);
  // the check that counts is the one on the opened descriptor below.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return fail(errno_message("cannot look at", path));
  if (!S_ISREG(before.st_mode)) return fail(path.string() + " is not a regular file");

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno_message("cannot open", path));
  FdCloser closer(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail(errno_message("cannot look at", path));
  if (!S_ISREG(opened.st_mode)) return fail(path.string() + " is not a regular file");
  if (opened.st_size < 0 || static_cast<std::uint64_t>(opened.st_size) > max_bytes) {
    return fail(path.string() + " holds more than " + std::to_string(max_bytes) + " bytes");
  }

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // The file may have grown since fstat: look for more, but never past the bound.
      if (bytes.size() > max_bytes)
        return fail(path.string() + " holds more than " + std::to_string(max_bytes) + " bytes");
      bytes.resize(bytes.size() + std::min<std::size_t>(std::size_t{1} << 16, max_bytes + 1 - bytes.size()));
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message("cannot read", path));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > max_bytes) return fail(path.string() + " holds more than " + std::to_string(max_bytes) + " bytes");
  bytes.resize(done);
  return bytes;
}

}  // namespace quern
