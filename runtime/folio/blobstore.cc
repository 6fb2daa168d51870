/*
 * Keeps blobs as files named by their SHA-256 hex under a two-digit folder, with a bounded
 * in-memory LRU cache in front. put skips writing when an intact file already holds the bytes;
 * otherwise it writes a private temporary file, flushes it and renames it into place. get tries
 * the cache, then accepts a file only when its bytes hash back to its name. Both paths feed
 * remember, and the cache's list, map and size are shared under one mutex.
 */
#include "runtime/folio/blobstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "runtime/util/regular_file.h"
#include "runtime/util/sha256.h"

namespace quern::folio::blobstore {

namespace fs = std::filesystem;

std::string hash_bytes(ByteView bytes) { return to_hex(sha256(bytes)); }
std::string hash_bytes(std::string_view bytes) { return sha256_hex(bytes); }

bool is_content_hash(std::string_view text) {
  // Only lower-case hex passes, so an upper-case spelling of a hash is refused rather than mapped
  // to a different file name.
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

std::string errno_text() { return std::strerror(errno); }

// Writes all of `bytes` to `fd`; false on any failure.
bool write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Blobs are files in a directory other participants of the machine write to as well: only a
// regular file is read, never a FIFO or a device put in a blob's place.
std::optional<Bytes> read_file(const fs::path& path, std::size_t max_bytes = SIZE_MAX) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Creates the folders of `dir` that are missing, each for its owner only. Folders that exist are
// left as they are.
bool create_owner_only_directories(const fs::path& dir, std::error_code& ec) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    // The path is walked one component at a time. EEXIST covers the root and folders already
    // there, whose modes are left untouched.
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  // A last component that exists as a plain file also gives EEXIST above; this check turns that
  // case into a failure.
  if (!fs::is_directory(dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

}  // namespace

Store::Store(fs::path dir, std::size_t cache_bytes) : dir_(std::move(dir)), cache_limit_(cache_bytes) {}

fs::path Store::path_of(std::string_view hash) const {
  return dir_ / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::optional<Bytes> Store::cached(const std::string& hash) {
  std::lock_guard lock(mu_);
  auto it = by_hash_.find(hash);
  if (it == by_hash_.end()) return std::nullopt;
  // Moves the hit to the front without copying its bytes; the value returned is a copy.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second;
}

void Store::remember(const std::string& hash, const Bytes& bytes) {
  // A blob larger than the whole cache is never kept. Because the new entry fits, eviction from
  // the back stops, at the latest, when it is the only entry left.
  if (bytes.size() > cache_limit_) return;
  std::lock_guard lock(mu_);
  if (by_hash_.contains(hash)) return;
  lru_.emplace_front(hash, bytes);
  by_hash_[hash] = lru_.begin();
  cache_size_ += bytes.size();
  while (cache_size_ > cache_limit_ && !lru_.empty()) {
    cache_size_ -= lru_.back().second.size();
    by_hash_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

Result<std::string> Store::put(ByteView bytes) {
  const std::string hash = hash_bytes(bytes);
  const fs::path final_path = path_of(hash);
  // An existing file that does not hash to its name falls through and is replaced by the rename
  // below.
  if (auto existing = read_file(final_path); existing && hash_bytes(*existing) == hash) {
    remember(hash, *existing);
    return hash;
  }
  std::error_code ec;
  if (!create_owner_only_directories(final_path.parent_path(), ec)) {
    return fail("cannot create the blob directory " + final_path.parent_path().string() + ": " + ec.message());
  }
  // The random suffix and O_EXCL keep two writers of the same blob from sharing one temporary
  // file.
  const fs::path tmp = final_path.parent_path() / (".tmp-" + hash.substr(0, 16) + "-" + random_suffix());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create " + tmp.string() + ": " + errno_text());
  // fsync comes before the rename, so the final name is only published once the bytes have been
  // flushed.
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const std::string write_error = written ? "" : errno_text();
  if (::close(fd) != 0 || !written) {
    ::unlink(tmp.c_str());
    return fail("cannot write the blob " + hash + ": " + write_error);
  }
  // rename replaces any file at the final name in one step, so readers see either the old file or
  // the new one.
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    const std::string why = errno_text();
    ::unlink(tmp.c_str());
    return fail("cannot move the blob " + hash + " into place: " + why);
  }
  remember(hash, Bytes(bytes.begin(), bytes.end()));
  return hash;
}

std::optional<Bytes> Store::get(std::string_view hash) { return get(hash, SIZE_MAX); }

std::optional<Bytes> Store::get(std::string_view hash, std::size_t max_bytes) {
  if (!is_content_hash(hash)) return std::nullopt;
  const std::string key(hash);
  if (auto hit = cached(key)) {
    // A cached blob above the bound is refused even though its bytes are already in memory.
    if (hit->size() > max_bytes) return std::nullopt;
    return hit;
  }
  auto bytes = read_file(path_of(hash), max_bytes);
  if (!bytes || hash_bytes(*bytes) != hash) return std::nullopt;
  remember(key, *bytes);
  return bytes;
}

// Goes through get, so it checks the hash and may read and cache the whole blob.
bool Store::contains(std::string_view hash) { return get(hash).has_value(); }

fs::path default_dir() {
  // Each variable counts only when set and non-empty; without HOME, the path is relative to the
  // working directory.
  if (const char* dir = std::getenv("QUERN_BLOB_DIR"); dir && *dir) return fs::path(dir);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return fs::path(data) / "quern" / "blobs";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".local" / "share" / "quern" / "blobs";
}

Store& default_store() {
  static std::mutex mu;
  // Each Store sits in a unique_ptr for the process's life, so returned references stay valid as
  // the map grows.
  static std::map<fs::path, std::unique_ptr<Store>> stores;
  const fs::path dir = default_dir();
  std::lock_guard lock(mu);
  auto& store = stores[dir];
  if (!store) store = std::make_unique<Store>(dir);
  return *store;
}

Result<std::string> put(ByteView bytes) { return default_store().put(bytes); }
std::optional<Bytes> get(std::string_view hash) { return default_store().get(hash); }
std::optional<Bytes> get(std::string_view hash, std::size_t max_bytes) { return default_store().get(hash, max_bytes); }

}  // namespace quern::folio::blobstore
