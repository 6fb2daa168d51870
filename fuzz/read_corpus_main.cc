// Writes the seed corpora of the read-path fuzz targets: DIR/document, DIR/frame and DIR/json.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/document_read.h"
#include "fuzz/outside_json.h"
#include "fuzz/room_frame.h"

namespace {

// Creates the directory and any missing parents. It writes each seed as "seed-N", with N counted
// from 0 in each directory, so the three subdirectories reuse the same names without colliding. It
// returns how many files it wrote.
int write_all(const std::filesystem::path& dir, const std::vector<std::vector<std::uint8_t>>& seeds) {
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& seed : seeds) {
    std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-read-corpus DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // The total is the sum of the three directories' counts, and all three are written before the
  // line is printed.
  const int n = write_all(dir / "document", quern::fuzz::document_read_seeds()) +
                write_all(dir / "frame", quern::fuzz::room_frame_seeds()) +
                write_all(dir / "json", quern::fuzz::outside_json_seeds());
  std::printf("wrote %d seeds\n", n);
  return 0;
}
