#include "apps/photos/src/catalogue.h"

#include <unordered_map>

#include "runtime/folio/blobstore.h"

namespace quern::photos {

const CatalogueMap& catalogue_map(CatalogueKind kind) { return kCatalogues[static_cast<std::size_t>(kind)]; }

std::string catalogue_key(CatalogueKind kind, std::string_view label) {
  return std::string(catalogue_map(kind).prefix) + folio::blobstore::hash_bytes(label);
}

std::vector<MetadataIndexEntry> count_labels(const PhotoLibrary& library, CatalogueKind kind) {
  std::vector<MetadataIndexEntry> out;
  std::unordered_map<std::string_view, std::size_t> index;
  const auto count = [&](std::string_view label) {
    auto [it, added] = index.try_emplace(label, out.size());
    if (added) out.push_back({std::string(label), 0});
    ++out[it->second].count;
  };
  const auto count_all = [&](const std::vector<std::string>& labels) {
    for (const std::string& label : labels) count(label);
  };
  for (const LibraryPhoto& photo : library.photos) {
    switch (kind) {
      case CatalogueKind::Folders:
        if (photo.folder) count(*photo.folder);
        break;
      case CatalogueKind::People: count_all(photo.people); break;
      case CatalogueKind::Tags: count_all(photo.tags); break;
      case CatalogueKind::Objects:
        if (photo.analysis) count_all(photo.analysis->objects);
        break;
      case CatalogueKind::Pets:
        if (photo.analysis) count_all(photo.analysis->pets);
        break;
    }
  }
  return out;
}

}  // namespace quern::photos
