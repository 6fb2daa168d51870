// The photos action directory over a library of N photographs (bench/support/photo_library.h)
// with a picture open in the viewer and a provider configuration naming a verified local
// image-analysis model, as the agent builds it each time it plans. The directory publishes at
// most 48 photographs, so beyond its one read of the library it should cost little. Each run
// times, on the same document, the library read (`load_library` and dropping what it read: the
// figure of bench=photos-library plus the release) and the whole directory, in alternating
// order so that neither always finds the other's data in the caches; and the directory's work
// beyond the read alone (the open picture and the library root built from a library read
// before, the configuration file included). The line gives the medians:
//   bench=photos-directory photos=10000 ms=... cpu_ms=... read_ms=... read_cpu_ms=...
//       over_read_cpu_ms=... beyond_read_cpu_ms=... resources=... offers=...
// `ms` and `read_ms` are wall clock, the `cpu_ms` figures this thread's CPU time (steadier on a
// busy machine); `over_read_cpu_ms` is the median of each run's directory less its read.
// `bench-photos-directory RUNS N...` sets the runs (default 15) and sizes (default 10000).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/photos/src/directory.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/picture_resource.h"
#include "bench/support/photo_library.h"
#include "bench/support/timing.h"
#include "runtime/actions/door.h"
#include "runtime/util/allocator.h"

namespace {

using namespace quern;
using namespace quern::photos;

constexpr const char* kProviders =
    "[profiles.local]\nkind = \"openai\"\nendpoint = \"http://127.0.0.1:8080\"\nselected_model = \"vision\"\n"
    "local_image_analysis = { enabled = true, verified = true, share_results = true }\n"
    "[[profiles.local.models]]\nid = \"vision\"\nrevision = \"0123456789abcdef0123456789abcdef01234567\"\n"
    "flags = [\"image-analysis\"]\n";

std::size_t count_resources(const actions::Resource& r) {
  std::size_t n = 1;
  for (const actions::Resource& c : r.children()) n += count_resources(c);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  quern::tune_allocator();
  int runs = 15;
  std::vector<std::size_t> sizes = {10000};
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  if (argc > 2) {
    sizes.clear();
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }

  char config_dir[] = "/tmp/bench-photos-directory-XXXXXX";
  if (::mkdtemp(config_dir) == nullptr) return 1;
  const std::string config = std::string(config_dir) + "/providers.toml";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fputs(kProviders, f);
    std::fclose(f);
  }
  ::setenv("QUERN_PROVIDERS", config.c_str(), 1);

  for (std::size_t n : sizes) {
    if (n < 2) continue;
    const PhotoLibrary library = bench::make_photo_library(n);
    crdt::Document doc(crdt::ActorId("bench"));
    if (!store_edits(doc, Edits{Rect01{0, 0, 0.5, 0.5}, 1}) || !store_library(doc, library) ||
        !store_open_image(doc, library.photos[0].image)) {
      std::fprintf(stderr, "building the library failed\n");
      return 1;
    }
    doc.commit();
    auto loaded = crdt::Document::load(doc.save());
    if (!loaded) return 1;

    std::vector<double> ms, cpu, read_ms, read_cpu, over, beyond;
    std::size_t resources = 0, offers = 0;
    const auto time_read = [&] {
      const auto t0 = bench::WallClock::now();
      const double c0 = bench::thread_cpu_ms();
      {
        const auto read = load_library(*loaded);
        if (!read || read->photos.size() != n) return false;
      }
      read_ms.push_back(bench::ms_since(t0));
      read_cpu.push_back(bench::thread_cpu_ms() - c0);
      return true;
    };
    const auto time_directory = [&] {
      const auto t0 = bench::WallClock::now();
      const double c0 = bench::thread_cpu_ms();
      const actions::Directory dir = directory(*loaded);
      ms.push_back(bench::ms_since(t0));
      cpu.push_back(bench::thread_cpu_ms() - c0);
      resources = 0;
      for (const actions::Resource& root : dir) resources += count_resources(root);
      offers = actions::door::survey(dir).size();
    };
    const auto read = load_library(*loaded);
    for (int r = 0; r < runs; ++r) {
      if (r % 2 == 0) {
        if (!time_read()) return 1;
        time_directory();
      } else {
        time_directory();
        if (!time_read()) return 1;
      }
      over.push_back(cpu.back() - read_cpu.back());
      const double c0 = bench::thread_cpu_ms();
      LocalVision vision;
      actions::Directory rest;
      if (auto image = load_open_image(*loaded)) rest.push_back(open_picture_resource(*image, load_edits(*loaded)));
      rest.push_back(library_resource(read, vision));
      beyond.push_back(bench::thread_cpu_ms() - c0);
    }
    std::printf(
        "bench=photos-directory photos=%zu ms=%.2f cpu_ms=%.2f read_ms=%.2f read_cpu_ms=%.2f over_read_cpu_ms=%.2f "
        "beyond_read_cpu_ms=%.2f resources=%zu offers=%zu\n",
        n, bench::median(ms), bench::median(cpu), bench::median(read_ms), bench::median(read_cpu), bench::median(over),
        bench::median(beyond), resources, offers);
    std::fflush(stdout);
  }
  std::remove(config.c_str());
  ::rmdir(config_dir);
  return 0;
}
