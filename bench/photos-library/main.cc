// Reads and writes photo libraries of 1,000 and 10,000 photographs, each with a folder, two
// people, three tags, a location and an analysis, and prints per size the median time of
// `load_library` on the loaded document (`load_ms`), of `store_library` after one photograph's
// tag changed (`store_one_ms`, which includes the read it makes before writing), and the number
// of document operations that write issued (`ops`, the engine's count of the open
// transaction). The `_cpu_ms` figures are the thread's CPU time, steadier on a busy machine.
// `scan_cpu_ms` is the part of a read that is the engine's alone: one visit of every register
// map of the library, parsing nothing. A second line per size compares the JSON readers on the
// register texts of the library (pictures, analyses, locations), in CPU time: simdjson, which
// the reads use, and nlohmann.
//   bench=photos-library photos=10000 load_ms=... load_cpu_ms=... scan_cpu_ms=... store_one_ms=...
//       store_one_cpu_ms=... ops=... bytes=...
//   bench=photos-library-json photos=10000 simdjson_ms=... nlohmann_ms=... texts=... text_bytes=...
// `bench-photos-library N...` measures the given sizes instead; `--loop-load N R` builds a
// library of N photographs and reads it R times (for a profiler).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "bench/support/photo_library.h"
#include "bench/support/timing.h"
#include "runtime/folio/blobstore.h"
#include "runtime/util/allocator.h"
#include "runtime/util/json.h"

namespace {

using namespace quern;
using namespace quern::photos;

// Visits every register map of the library once, as a read must, and parses nothing.
std::size_t scan(const crdt::Document& doc) {
  std::size_t values = 0;
  const auto library = *doc.get(crdt::ObjId::root(), "photos_library");
  const crdt::ObjId map = library->object()->id;
  for (const char* key :
       {"photo_core", "photo_favorite", "photo_folder", "photo_people", "photo_tags", "photo_captured_at",
        "photo_analysis", "photo_analysis_ocr", "photo_analysis_vision", "photo_location"}) {
    const crdt::ObjId member = (*doc.get(map, key))->object()->id;
    (void)doc.for_each_entry(member, [&](std::string_view, std::span<const crdt::ValueView> v) { values += v.size(); });
  }
  return values;
}

// The median milliseconds of parsing every text with `parse`, which returns whether it read.
template <typename F>
double time_parse(const std::vector<std::string>& texts, F&& parse) {
  std::vector<double> samples;
  for (int r = 0; r < 5; ++r) {
    const double c0 = bench::thread_cpu_ms();
    std::size_t read = 0;
    for (const std::string& t : texts) read += parse(t) ? 1 : 0;
    samples.push_back(bench::thread_cpu_ms() - c0);
    if (read != texts.size()) std::fprintf(stderr, "a register text did not read\n");
  }
  return bench::median(samples);
}

void compare_json_readers(const PhotoLibrary& library) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const LibraryPhoto& p : library.photos) {
    texts.push_back(json_text(p.image));
    texts.push_back(json_text(p.analysis));
    texts.push_back(json_text(p.location));
  }
  for (const std::string& t : texts) bytes += t.size();
  const double fast = time_parse(texts, [k = std::size_t{0}](const std::string& t) mutable {
    switch (k++ % 3) {
      case 0: return parse_register<OpenImage>(t).has_value();
      case 1: return parse_register<std::optional<ImageAnalysis>>(t).has_value();
      default: return parse_register<std::optional<PhotoLocation>>(t).has_value();
    }
  });
  const double slow = time_parse(texts, [k = std::size_t{0}](const std::string& t) mutable {
    auto json = parse_json(t);
    if (!json) return false;
    switch (k++ % 3) {
      case 0: return open_image_from_json(*json).has_value();
      case 1: return image_analysis_from_json(*json).has_value();
      default: return photo_location_from_json(*json).has_value();
    }
  });
  std::printf("bench=photos-library-json photos=%zu simdjson_ms=%.2f nlohmann_ms=%.2f texts=%zu text_bytes=%zu\n",
              library.photos.size(), fast, slow, texts.size(), bytes);
}

// Reads the document of a library of `n` photographs `rounds` times.
int loop_load(std::size_t n, int rounds) {
  crdt::Document doc(crdt::ActorId("bench"));
  if (!store_edits(doc, Edits{}) || !store_library(doc, bench::make_photo_library(n))) return 1;
  auto loaded = crdt::Document::load(doc.save());
  if (!loaded) return 1;
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const double c0 = bench::thread_cpu_ms();
    const auto read = load_library(*loaded);
    samples.push_back(bench::thread_cpu_ms() - c0);  // the read alone, not its destruction
    if (!read) return 1;
  }
  if (!samples.empty()) std::printf("load_cpu_ms=%.2f\n", bench::median(samples));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quern::tune_allocator();
  if (argc == 4 && std::string(argv[1]) == "--loop-load")
    return loop_load(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]));
  std::vector<std::size_t> sizes = {1000, 10000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  for (std::size_t n : sizes) {
    if (n < 2) continue;
    const PhotoLibrary library = bench::make_photo_library(n);
    crdt::Document built(crdt::ActorId("bench"));
    if (!store_edits(built, Edits{}) || !store_library(built, library)) {
      std::fprintf(stderr, "building the library failed\n");
      return 1;
    }
    const crdt::Bytes bytes = built.save();
    PhotoLibrary changed = library;
    changed.photos[n / 3].tags[1] = "tag-new";

    const int runs = n >= 10000 ? 9 : 25;
    std::vector<double> load, load_cpu, scan_cpu, store, store_cpu;
    std::size_t ops = 0;
    for (int r = 0; r < runs; ++r) {
      auto doc = crdt::Document::load(bytes);
      if (!doc) {
        std::fprintf(stderr, "load failed: %s\n", doc.error().to_string().c_str());
        return 1;
      }
      double c0 = bench::thread_cpu_ms();
      if (scan(*doc) == 0) return 1;
      scan_cpu.push_back(bench::thread_cpu_ms() - c0);
      auto t0 = bench::WallClock::now();
      c0 = bench::thread_cpu_ms();
      const auto read = load_library(*doc);
      load.push_back(bench::ms_since(t0));
      load_cpu.push_back(bench::thread_cpu_ms() - c0);
      if (!read || read->photos.size() != n || *read != library) {
        std::fprintf(stderr, "the library read back differs from the one written\n");
        return 1;
      }
      t0 = bench::WallClock::now();
      c0 = bench::thread_cpu_ms();
      const auto stored = store_library(*doc, changed);
      store.push_back(bench::ms_since(t0));
      store_cpu.push_back(bench::thread_cpu_ms() - c0);
      if (!stored) {
        std::fprintf(stderr, "store failed: %s\n", stored.error().to_string().c_str());
        return 1;
      }
      ops = doc->pending_ops();
    }
    std::printf(
        "bench=photos-library photos=%zu load_ms=%.2f load_cpu_ms=%.2f scan_cpu_ms=%.2f store_one_ms=%.2f "
        "store_one_cpu_ms=%.2f ops=%zu bytes=%zu\n",
        n, bench::median(load), bench::median(load_cpu), bench::median(scan_cpu), bench::median(store),
        bench::median(store_cpu), ops, bytes.size());
    compare_json_readers(library);
    std::fflush(stdout);
  }
  return 0;
}
