// The blob store on real files in a temporary directory, and the media sniffer on pictures
// written by the real encoders.
#include "runtime/folio/blobstore.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace quern::folio::blobstore {
namespace {

namespace fs = std::filesystem;

// Copies the characters of s into a byte vector, one byte per character.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Only regular files are counted, so the two-character fan-out folders never appear in the list. A
// directory that does not exist gives an empty list rather than making the iterator throw.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

TEST(BlobStore, PutThenGetGivesTheBytesBackUnderTheirSha256) {
  quern::test::TempDir tmp;
  Store store(tmp.path() + "/blobs");
  const Bytes data = bytes_of("hello blobs");
  // put returns the blob's name, which is the lowercase hex SHA-256 of its bytes. The next checks
  // pin it both to a literal and to hash_bytes.
  const std::string hash = *store.put(data);
  EXPECT_EQ(hash, "0e4ab7734cca19155d6d73d4f04defe5381f3376d6c237ea52087aab31f2ccab");
  EXPECT_EQ(hash, hash_bytes(std::string_view("hello blobs")));
  EXPECT_TRUE(is_content_hash(hash));
  EXPECT_EQ(store.get(hash), data);
  // On disk under its hash, with no temporary file left behind.
  const auto files = files_under(tmp.path() + "/blobs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], store.path_of(hash));
  // Blobs are fanned out into a folder named after the first two hex characters of their hash.
  EXPECT_EQ(files[0].parent_path().filename(), hash.substr(0, 2));
  // A second store on the same directory (another process, say) reads it from the file.
  Store other(tmp.path() + "/blobs");
  EXPECT_EQ(other.get(hash), data);
  EXPECT_TRUE(other.contains(hash));
  EXPECT_EQ(*other.put(data), hash);
  EXPECT_EQ(files_under(tmp.path() + "/blobs").size(), 1u);
}

// Each case overwrites the stored file and then opens a fresh Store, so nothing can come from
// memory. get and contains must refuse the bad file, and put must rewrite it whole. The "flipped
// byte" case keeps the length of 10003 bytes, so only a check of the content against its hash can
// catch it.
TEST(BlobStore, NeverReturnsCorruptOrTruncatedFilesAndRepairsThemOnPut) {
  quern::test::TempDir tmp;
  const Bytes data = bytes_of(std::string(10000, 'x') + "end");
  const std::string hash = *Store(tmp.path()).put(data);
  const fs::path path = Store(tmp.path()).path_of(hash);
  struct Case {
    std::string what;
    std::string content;
  };
  for (const Case& c : {Case{"truncated", std::string(5000, 'x')},
                        Case{"flipped byte", std::string(10000, 'x') + "enD"}, Case{"empty", ""}}) {
    quern::test::write_file(path.string(), c.content);
    Store fresh(tmp.path());
    EXPECT_EQ(fresh.get(hash), std::nullopt) << c.what;
    EXPECT_FALSE(fresh.contains(hash)) << c.what;
    EXPECT_EQ(*fresh.put(data), hash) << c.what;
    EXPECT_EQ(Store(tmp.path()).get(hash), data) << c.what;
  }
  fs::remove(path);
  // A missing file is reported as absent, not as an error.
  EXPECT_EQ(Store(tmp.path()).get(hash), std::nullopt);
}

// The second argument to get is the largest size accepted. The blob is 12 bytes, so a bound of 12
// passes and a bound of 11 fails. That limit holds both when the bytes are read from the file by a
// fresh store and when they come from a store that has already cached them.
TEST(BlobStore, ReadsOnlyRegularFilesAndOnlyWithinTheBoundAskedFor) {
  quern::test::TempDir tmp;
  const Bytes data = bytes_of("twelve bytes");
  const std::string hash = *Store(tmp.path()).put(data);
  EXPECT_EQ(Store(tmp.path()).get(hash, 12), data) << "exactly the bound";
  EXPECT_EQ(Store(tmp.path()).get(hash, 11), std::nullopt) << "one byte over, from the file";
  Store warm(tmp.path());
  ASSERT_EQ(warm.get(hash), data);
  EXPECT_EQ(warm.get(hash, 11), std::nullopt) << "one byte over, from the cache";

  // A FIFO put in a blob's place is neither read nor waited on, and the next put repairs it.
  const fs::path path = Store(tmp.path()).path_of(hash);
  fs::remove(path);
  // Opening a FIFO for reading blocks until a writer appears. If get did not check the file type
  // first, it would hang here rather than return nothing.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(Store(tmp.path()).get(hash), std::nullopt);
  EXPECT_EQ(*Store(tmp.path()).put(data), hash);
  EXPECT_EQ(Store(tmp.path()).get(hash), data);
}

TEST(BlobStore, RefusesNamesThatAreNotContentHashes) {
  quern::test::TempDir tmp;
  quern::test::write_file(tmp.file("secret"), "do not read");
  Store store(tmp.path() + "/blobs");
  // The rejected names cover several cases: empty, paths that climb out of the store directory,
  // uppercase hex, the right length with a non-hex letter, one character short, and a climbing
  // path padded out to 64 characters.
  for (const std::string& bad :
       std::vector<std::string>{"", "../secret", "../../etc/passwd", "ABCDEF", std::string(64, 'g'),
                                std::string(63, 'a'), "../" + std::string(61, 'a')}) {
    EXPECT_FALSE(is_content_hash(bad)) << bad;
    EXPECT_EQ(store.get(bad), std::nullopt) << bad;
  }
  // Uppercase is refused even at the full 64 characters, so only lowercase hex names count as
  // content hashes.
  EXPECT_FALSE(is_content_hash(std::string(64, 'A')));
}

// Four threads, each with its own Store on the same directory, put the same 1 MiB at once. Each
// must get the hash back, and exactly one whole, readable file must remain, with no extra or
// partial files.
TEST(BlobStore, ConcurrentWritersOfTheSameBytesLeaveOneWholeFile) {
  quern::test::TempDir tmp;
  const Bytes data(1 << 20, 7);
  std::vector<std::thread> threads;
  std::vector<std::string> hashes(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      Store store(tmp.path());
      // value_or("") turns a failed put into an empty string, which then fails the hash comparison
      // below.
      hashes[i] = store.put(data).value_or("");
    });
  for (auto& t : threads) t.join();
  for (const std::string& h : hashes) EXPECT_EQ(h, hash_bytes(data));
  EXPECT_EQ(files_under(tmp.path()).size(), 1u);
  EXPECT_EQ(Store(tmp.path()).get(hashes[0]), data);
}

// Blobs are content other participants handed over (pictures of a document, say): only their
// owner may read them, whatever the umask of the process that stored them.
TEST(BlobStore, CreatesItsFilesAndFoldersForItsOwnerOnly) {
  quern::test::TempDir tmp;
  // A permissive umask of 022 is set, so an owner-only mode can only come from the store itself.
  // It is restored right after the put.
  const mode_t umask_before = ::umask(022);
  Store store(tmp.path() + "/data/quern/blobs");
  const std::string hash = *store.put(bytes_of("a peer's picture"));
  ::umask(umask_before);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Every folder the store had to create is checked: the two intermediate ones, the store
  // directory and the fan-out folder. Each must be exactly owner read, write and search.
  for (const fs::path& dir : {fs::path(tmp.path()) / "data", fs::path(tmp.path()) / "data/quern", store.dir(),
                              store.path_of(hash).parent_path()}) {
    EXPECT_EQ(mode(dir), fs::perms::owner_all) << dir;
  }
  // The blob file itself must be owner read and write only, with no execute bit.
  EXPECT_EQ(mode(store.path_of(hash)), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(BlobStore, ReportsAWriteItCannotMake) {
  quern::test::TempDir tmp;
  quern::test::write_file(tmp.file("file"), "not a directory");
  // A regular file stands where a parent directory must be created, so the directory cannot be
  // made and put has to return an error.
  Store store(tmp.file("file") + "/blobs");
  auto r = store.put(bytes_of("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("cannot create the blob directory"), std::string::npos);
}

// The default directory is found in this order: QUERN_BLOB_DIR; then XDG_DATA_HOME/quern/blobs;
// then HOME/.local/share/quern/blobs. Each step unsets the variable of the step before, so the
// next rule takes over. The free put and get use this default store.
TEST(BlobStore, TheDefaultDirectoryFollowsTheEnvironment) {
  quern::test::TempDir tmp;
  ::setenv("QUERN_BLOB_DIR", tmp.file("explicit").c_str(), 1);
  EXPECT_EQ(default_dir(), fs::path(tmp.file("explicit")));
  const std::string hash = *put(bytes_of("via the default store"));
  EXPECT_EQ(get(hash), bytes_of("via the default store"));
  EXPECT_TRUE(fs::exists(fs::path(tmp.file("explicit")) / hash.substr(0, 2) / hash));
  ::unsetenv("QUERN_BLOB_DIR");
  ::setenv("XDG_DATA_HOME", tmp.file("data").c_str(), 1);
  EXPECT_EQ(default_dir(), fs::path(tmp.file("data")) / "quern" / "blobs");
  // The hash was stored under the QUERN_BLOB_DIR directory, so the XDG directory does not hold it.
  EXPECT_EQ(get(hash), std::nullopt);  // another directory
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(default_dir(), fs::path(tmp.path()) / ".local" / "share" / "quern" / "blobs");
}

// ---- pictures from the real encoders

std::vector<std::uint8_t> rgb(int w, int h, int channels) {
  // Pixel values are i*37 truncated to a byte, which gives varied but repeatable content. The
  // buffer is w*h*channels bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * channels));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37);
  if (channels == 4)
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 128;  // translucent
  return px;
}

// The first call to libpng's simplified writer passes a null buffer and only fills in the size
// needed. The second call writes into a buffer of that size, and size then holds the bytes
// actually written.
Bytes encode_png(int w, int h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  const auto px = rgb(w, h, 3);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

Bytes encode_jpeg(int w, int h, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest makes libjpeg allocate and grow mem itself. The buffer is copied into Bytes and
  // released with free once compression has finished.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  auto px = rgb(w, h, 3);
  while (c.next_scanline < c.image_height) {
    // Each scanline starts next_scanline * w * 3 bytes into the packed RGB buffer.
    JSAMPROW row = px.data() + c.next_scanline * static_cast<std::size_t>(w) * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// The lossy kinds use quality 80. Each encoder returns a buffer it allocated, which is copied and
// then released with WebPFree.
Bytes encode_webp(int w, int h, int kind) {  // 0 lossy, 1 lossless, 2 lossy with alpha (extended)
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  if (kind == 0) {
    auto px = rgb(w, h, 3);
    size = WebPEncodeRGB(px.data(), w, h, w * 3, 80, &out);
  } else if (kind == 1) {
    auto px = rgb(w, h, 3);
    size = WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &out);
  } else {
    auto px = rgb(w, h, 4);
    size = WebPEncodeRGBA(px.data(), w, h, w * 4, 80, &out);
  }
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// This is giflib's output callback. It appends the chunk to the Bytes reached through UserData and
// returns n to report that the whole chunk was written.
int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// The picture is a two-colour checkerboard, with each pixel coloured by (x + y) % 2.
// EGifSetGifVersion(gif, true) asks for the GIF89 header. Closing the file writes the trailer into
// out.
Bytes encode_gif(int w, int h) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &err);
  GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y) % 2);
    EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// The BMP layout is small enough to write here: file header, info header, bottom-up rows.
Bytes encode_bmp(int w, int h, bool top_down) {
  // Rows are padded to a multiple of four bytes; for example w = 5 gives 15 bytes, padded to 16.
  // The 54 bytes before the pixels are the 14-byte file header and the 40-byte info header. Pixel
  // data stays zero, since only the header fields matter here.
  const int row = (w * 3 + 3) / 4 * 4;
  Bytes out(54 + static_cast<std::size_t>(row * h), 0);
  const auto le = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  le(2, static_cast<std::uint32_t>(out.size()), 4);
  le(10, 54, 4);
  le(14, 40, 4);
  le(18, static_cast<std::uint32_t>(w), 4);
  // A negative height marks top-down rows. For h = 3 the value written is -3 in two's complement.
  le(22, static_cast<std::uint32_t>(top_down ? -h : h), 4);
  le(26, 1, 2);
  le(28, 24, 2);
  return out;
}

// Each case pairs encoder output with the expected media type and size. PDF is recognised but has
// no size, while plain text and empty input fall back to application/octet-stream with 0 x 0.
TEST(Sniff, ReadsTheMediaTypeAndPictureSizeFromRealFiles) {
  struct Case {
    std::string what;
    Bytes bytes;
    MediaInfo want;
  };
  const std::vector<Case> cases = {
      {"png", encode_png(37, 21), {"image/png", 37, 21}},
      {"jpeg", encode_jpeg(64, 33, false), {"image/jpeg", 64, 33}},
      {"progressive jpeg", encode_jpeg(17, 90, true), {"image/jpeg", 17, 90}},
      {"gif", encode_gif(12, 7), {"image/gif", 12, 7}},
      {"lossy webp", encode_webp(50, 40, 0), {"image/webp", 50, 40}},
      {"lossless webp", encode_webp(33, 3, 1), {"image/webp", 33, 3}},
      {"extended webp", encode_webp(21, 19, 2), {"image/webp", 21, 19}},
      {"bmp", encode_bmp(5, 4, false), {"image/bmp", 5, 4}},
      {"top-down bmp", encode_bmp(6, 3, true), {"image/bmp", 6, 3}},
      {"pdf", bytes_of("%PDF-1.7\n..."), {"application/pdf", 0, 0}},
      {"text", bytes_of("just some text"), {"application/octet-stream", 0, 0}},
      {"empty", {}, {"application/octet-stream", 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff(c.bytes), c.want) << c.what;
}

// Every prefix of each picture is sniffed, from 0 bytes up to 700 bytes or the whole file. A cut
// header may lose the size, but whenever the full type and a width are reported, the width must be
// the real 9.
TEST(Sniff, TruncatedHeadersGiveTheTypeWithoutASizeAndNeverReadPastTheEnd) {
  for (const Bytes& full : {encode_png(9, 9), encode_jpeg(9, 9, false), encode_gif(9, 9), encode_webp(9, 9, 0),
                            encode_webp(9, 9, 1), encode_webp(9, 9, 2), encode_bmp(9, 9, false)}) {
    const std::string type = sniff(full).media_type;
    for (std::size_t n = 0; n < std::min<std::size_t>(full.size(), 700); ++n) {
      // The copy is exactly n bytes long, so any read past its end is out of bounds for
      // AddressSanitizer.
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));  // exact size: ASan sees overreads
      const MediaInfo m = sniff(cut);
      if (m.media_type == type && m.width != 0) {
        EXPECT_EQ(m.width, 9u) << type << " cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace quern::folio::blobstore
