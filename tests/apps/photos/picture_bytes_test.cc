// Reading the open picture's bytes from a path a peer chose: only regular files within the size
// limit, without blocking on a FIFO; from the blob store when the document carries the bytes.
#include "apps/photos/src/picture_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "testing/photos/picture_fixtures.h"
#include "testing/temp_dir.h"

namespace quern::photos {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// Only the path matters in this test: name and size are fixed and no content reference is set, so
// read_picture_bytes has nothing to go on but the path.
OpenImage at_path(const std::string& path) { return OpenImage{path, "picture", 1, 1, std::nullopt}; }

// Makes a file of exactly `size` bytes without writing that many: write_bytes leaves it empty and
// truncate then extends it, so a file one byte over the limit is cheap to make.
void make_file_of_size(const std::string& path, std::uint64_t size) {
  write_bytes(path, {});
  // An ASSERT failing in this void helper returns only from the helper, so the calling test goes
  // on with a file of the wrong size.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// The setup makes one of each kind of path a peer could name: a regular file, links to a file and
// to a FIFO, a directory, and files at and one byte past kMaxPictureBytes.
TEST(ReadPictureBytes, ReadsOnlyRegularFilesWithinTheLimit) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  const Bytes picture{1, 2, 3, 4, 5};
  write_bytes(dir.file("photo.jpg"), picture);
  fs::create_symlink(dir.file("photo.jpg"), dir.file("link.jpg"));
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait forever;
  // the timing check in the loop is what catches a read that blocks.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.file("fifo"), dir.file("link-to-fifo"));
  fs::create_directory(dir.file("folder"));
  make_file_of_size(dir.file("at-limit"), kMaxPictureBytes);
  make_file_of_size(dir.file("over-limit"), kMaxPictureBytes + 1);

  struct Case {
    const char* why;
    std::string path;
    // std::nullopt means the read must give nothing; otherwise this is the byte count the read
    // must return.
    std::optional<std::size_t> size;
  };
  const Case cases[] = {
      {"a regular file", dir.file("photo.jpg"), picture.size()},
      {"a link to a regular file", dir.file("link.jpg"), picture.size()},
      {"exactly 64 MiB", dir.file("at-limit"), kMaxPictureBytes},
      {"one byte more", dir.file("over-limit"), std::nullopt},
      {"a FIFO without a writer (must not block)", dir.file("fifo"), std::nullopt},
      {"a link to a FIFO", dir.file("link-to-fifo"), std::nullopt},
      {"a character device", "/dev/zero", std::nullopt},
      {"the null device", "/dev/null", std::nullopt},
      {"a directory", dir.file("folder"), std::nullopt},
      {"a missing file", dir.file("missing.jpg"), std::nullopt},
      {"no path", "", std::nullopt},
      {"a NUL that would cut the path short", dir.file("photo.jpg") + std::string(1, '\0') + "x", std::nullopt},
  };
  // Each read is timed on its own, so a single slow case fails with its own reason attached.
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto bytes = read_picture_bytes(at_path(c.path), store);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.why;
    // ASSERT rather than EXPECT, because the size check below dereferences `bytes` only when the
    // read gave something.
    ASSERT_EQ(bytes.has_value(), c.size.has_value()) << c.why;
    if (bytes) {
      EXPECT_EQ(bytes->size(), *c.size) << c.why;
    }
  }
  // The size checks alone cannot show the content, so the regular file is also compared byte for
  // byte.
  EXPECT_EQ(read_picture_bytes(at_path(dir.file("photo.jpg")), store), picture);
}

// A set content reference sends the read to the blob store and away from the path; only an unset
// one falls back to the path.
TEST(ReadPictureBytes, TakesTheBlobWhenTheDocumentCarriesTheBytes) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  const Bytes in_blob{9, 8, 7};
  // put is dereferenced without a check, so the test relies on the store accepting these bytes.
  const std::string hash = *store.put(in_blob);
  write_bytes(dir.file("photo.jpg"), Bytes{1, 2, 3});
  // A blob file larger than a picture may be, under a name of the right form.
  const std::string big_hash(64, 'a');
  // The blob's parent directory must exist before a file can be made at the path the store would
  // look up for big_hash.
  fs::create_directories(store.path_of(big_hash).parent_path());
  make_file_of_size(store.path_of(big_hash).string(), kMaxPictureBytes + 1);

  struct Case {
    const char* why;
    std::optional<std::string> content;
    std::optional<Bytes> want;
  };
  const Case cases[] = {
      {"the blob", hash, in_blob},
      {"a missing blob gives nothing; the path is not tried", std::string(64, 'b'), std::nullopt},
      {"a blob over the limit gives nothing", big_hash, std::nullopt},
      {"not a content reference", std::string("../photo.jpg"), std::nullopt},
      {"no content: the path", std::nullopt, Bytes{1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Each case starts from the same path-backed image and changes only `content`, so a result of
    // {1, 2, 3} shows the path was read.
    OpenImage image = at_path(dir.file("photo.jpg"));
    image.content = c.content;
    EXPECT_EQ(read_picture_bytes(image, store), c.want) << c.why;
  }
}

}  // namespace
}  // namespace quern::photos
