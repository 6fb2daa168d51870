// Renders a 4000 × 3000 JPEG stored with EXIF orientation 6 (so 3000 × 4000 upright) with the
// edits "crop to the middle half, turn once clockwise" into a PNG file, as the photos surface's
// content hook does, and times ImageMagick (/usr/bin/convert) doing the same in the same run,
// the two alternating so that both meet the same load on a shared machine. Prints the medians:
//   bench=photo-render ms=... cpu_ms=... magick_ms=... ratio=... png_bytes=... magick_png_bytes=...
// `ms` is wall clock from reading the file to writing the PNG; `cpu_ms` our thread's CPU time;
// `ratio` is ms / magick_ms (the target is at most 0.5). A second line times the same render
// done in separate steps (decode the whole picture upright, crop and turn, encode), to show what
// rendering in one pass saves. `bench-photo-render RUNS` sets the number of runs (default 7).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apps/photos/src/decode.h"
#include "apps/photos/src/edits.h"
#include "apps/photos/src/png_encode.h"
#include "apps/photos/src/render.h"
#include "bench/support/timing.h"
#include "runtime/util/allocator.h"
#include "testing/photos/picture_fixtures.h"

extern char** environ;

namespace {

using namespace quern;
using namespace quern::photos;

constexpr const char* kMagick = "/usr/bin/convert";
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A photograph-like picture: the landscape sample scaled up to 4000 × 3000 (so its detail is a
// real photograph's), with a little grain so that it does not compress unrealistically well.
RgbaPicture photograph() {
  const Bytes sample = test::read_bytes(test::test_data_path("exif-orientation/Landscape_1.jpg"));
  const auto small = decode_oriented(sample);
  if (!small) {
    std::fprintf(stderr, "bench-photo-render: cannot decode the landscape sample\n");
    std::exit(1);
  }
  RgbaPicture out = RgbaPicture::blank(kWidth, kHeight);
  std::mt19937 grain(5);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const double sy = (y + 0.5) * small->height / kHeight - 0.5;
    const auto y0 = static_cast<std::uint32_t>(std::max(0.0, std::floor(sy)));
    const std::uint32_t y1 = std::min(y0 + 1, small->height - 1);
    const double fy = std::clamp(sy - y0, 0.0, 1.0);
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const double sx = (x + 0.5) * small->width / kWidth - 0.5;
      const auto x0 = static_cast<std::uint32_t>(std::max(0.0, std::floor(sx)));
      const std::uint32_t x1 = std::min(x0 + 1, small->width - 1);
      const double fx = std::clamp(sx - x0, 0.0, 1.0);
      std::uint8_t* q = out.row(y) + x * 4;
      const int noise = static_cast<int>(grain() % 7) - 3;
      for (int c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * small->row(y0)[x0 * 4 + c] + fx * small->row(y0)[x1 * 4 + c]) +
                         fy * ((1 - fx) * small->row(y1)[x0 * 4 + c] + fx * small->row(y1)[x1 * 4 + c]);
        q[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v + 0.5) + noise, 0, 255));
      }
      q[3] = 255;
    }
  }
  return out;
}

// The picture as a camera stores it: quality 90, 4:2:0, with an EXIF block saying orientation 6.
Bytes camera_jpeg(const RgbaPicture& picture) {
  return test::jpeg_of(picture, {.quality = 90, .chroma = test::Chroma::k420, .exif = test::exif_orientation_block(6)});
}

// Runs a program to its end; its exit status, or -1 when it could not be started.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uintmax_t file_size(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  quern::tune_allocator();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  char dir_template[] = "/tmp/quern-photo-render-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::perror("bench-photo-render: mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string input = dir + "/camera.jpg", ours_out = dir + "/ours.png", magick_out = dir + "/magick.png";
  if (!write_file(input, camera_jpeg(photograph()))) {
    std::fprintf(stderr, "bench-photo-render: cannot write %s\n", input.c_str());
    return 1;
  }

  const Edits edits{{0.25, 0.25, 0.5, 0.5}, 1};
  const OpenImage image{input, "camera.jpg", kWidth, kHeight, std::nullopt};
  folio::blobstore::Store store(dir + "/blobs");
  // ImageMagick's terms for the same edits on the upright 3000 × 4000 picture.
  const std::vector<std::string> magick = {
      kMagick, input, "-auto-orient", "+repage", "-crop", "1500x2000+750+1000", "+repage", "-rotate", "90", magick_out};
  const bool have_magick = ::access(kMagick, X_OK) == 0;

  std::vector<double> ours_ms, ours_cpu_ms, magick_ms, steps_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = bench::WallClock::now();
    const double c0 = bench::thread_cpu_ms();
    auto png = render_picture(image, edits, store);
    if (!png || !write_file(ours_out, *png)) {
      std::fprintf(stderr, "bench-photo-render: the render failed\n");
      return 1;
    }
    ours_ms.push_back(bench::ms_since(t0));
    ours_cpu_ms.push_back(bench::thread_cpu_ms() - c0);

    if (have_magick) {
      const auto m0 = bench::WallClock::now();
      if (run(magick) != 0) {
        std::fprintf(stderr, "bench-photo-render: %s failed\n", kMagick);
        return 1;
      }
      magick_ms.push_back(bench::ms_since(m0));
    }

    const auto s0 = bench::WallClock::now();
    auto upright = decode_oriented(test::read_bytes(input));
    auto edited = upright ? apply_edits(*upright, edits) : std::nullopt;
    auto stepped = edited ? encode_png(*edited) : std::nullopt;
    if (!stepped || *stepped != *png) {
      std::fprintf(stderr, "bench-photo-render: the steps one by one gave another PNG\n");
      return 1;
    }
    steps_ms.push_back(bench::ms_since(s0));
  }

  const double ms = bench::median(ours_ms);
  if (have_magick) {
    const double theirs = bench::median(magick_ms);
    std::printf(
        "bench=photo-render ms=%.1f cpu_ms=%.1f magick_ms=%.1f ratio=%.2f png_bytes=%ju magick_png_bytes=%ju runs=%d\n",
        ms, bench::median(ours_cpu_ms), theirs, ms / theirs, file_size(ours_out), file_size(magick_out), runs);
  } else {
    std::printf("bench=photo-render ms=%.1f cpu_ms=%.1f magick=absent png_bytes=%ju runs=%d\n", ms,
                bench::median(ours_cpu_ms), file_size(ours_out), runs);
  }
  std::printf("bench=photo-render path=steps ms=%.1f runs=%d\n", bench::median(steps_ms), runs);
  std::filesystem::remove_all(dir);
  return 0;
}
