// A photo library for the photos benchmarks: N photographs, each with a folder (40 distinct),
// two people (50), three tags (100), a capture time in May 2024 (28 days), a location (100
// places), an analysis with text, a description, two objects (30) and a pet (5), every seventh a
// favorite; and one album of two photographs. Labels are in byte order, as a library read gives
// them back. Header-only; included by its path from the repository root.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "apps/photos/src/records.h"
#include "runtime/folio/blobstore.h"

namespace quern::bench {

inline photos::PhotoLibrary make_photo_library(std::size_t n) {
  using namespace quern::photos;
  const auto provenance = [](const std::string& content) {
    return AnalysisProvenance{"local-vision", "quern-vision", "vision-small", std::string(40, 'a'),
                              "en",           content,        "shared"};
  };
  PhotoLibrary library;
  library.photos.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "IMG_" + std::to_string(10000 + i) + ".jpg";
    LibraryPhoto p;
    p.image = {"/home/ada/Pictures/2024/" + name, name, 4032, 3024, folio::blobstore::hash_bytes(name)};
    p.id = photo_id_for_image(p.image);
    p.favorite = i % 7 == 0;
    p.folder = "Trip " + std::to_string(i % 40);
    p.people = {"Person " + std::to_string(i % 50), "Person " + std::to_string((i + 17) % 50)};
    p.tags = {"tag-" + std::to_string(i % 100), "tag-" + std::to_string((i + 33) % 100),
              "tag-" + std::to_string((i + 66) % 100)};
    p.captured_at = "2024-05-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "T10:15:00Z";
    p.location = PhotoLocation{48.85 + static_cast<double>(i % 100) / 1000, 2.35, "Paris", {"exif", "shared"}};
    std::sort(p.people.begin(), p.people.end());
    std::sort(p.tags.begin(), p.tags.end());
    ImageAnalysis a;
    a.ocr_text = "EXIT " + std::to_string(i);
    a.description = "A street with a cafe and people walking, photograph " + std::to_string(i);
    a.objects = {"object-" + std::to_string(i % 30), "object-" + std::to_string((i + 11) % 30)};
    a.pets = {"pet-" + std::to_string(i % 5)};
    a.people = {"Person " + std::to_string(i % 50)};
    a.provenance = provenance(*p.image.content);
    p.analysis = std::move(a);
    library.photos.push_back(std::move(p));
  }
  if (n >= 2) library.albums.push_back({"photos.album:best", "Best", {library.photos[0].id, library.photos[n / 2].id}});
  return library;
}

}  // namespace quern::bench
