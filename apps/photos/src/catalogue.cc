#include "apps/photos/src/catalogue.h"

#include <algorithm>
#include <unordered_map>

#include "runtime/folio/blobstore.h"

namespace quern::photos {

const CatalogueMap& catalogue_map(CatalogueKind kind) { return kCatalogues[static_cast<std::size_t>(kind)]; }

std::string catalogue_key(CatalogueKind kind, std::string_view label) {
  return std::string(catalogue_map(kind).prefix) + folio::blobstore::hash_bytes(label);
}

namespace {

// count(label) for every label of the catalogue, photographs in order.
template <typename F>
void each_label(const PhotoLibrary& library, CatalogueKind kind, F&& count) {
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
}

}  // namespace

std::vector<MetadataIndexEntry> count_labels(const PhotoLibrary& library, CatalogueKind kind) {
  std::vector<MetadataIndexEntry> out;
  std::unordered_map<std::string_view, std::size_t> index;
  each_label(library, kind, [&](std::string_view label) {
    auto [it, added] = index.try_emplace(label, out.size());
    if (added) out.push_back({std::string(label), 0});
    ++out[it->second].count;
  });
  return out;
}

CatalogueHead catalogue_head(const PhotoLibrary& library, CatalogueKind kind, std::size_t limit) {
  std::unordered_map<std::string_view, std::uint64_t> counts;
  each_label(library, kind, [&](std::string_view label) { ++counts[label]; });
  std::vector<std::pair<std::string_view, std::uint64_t>> all(counts.begin(), counts.end());
  const std::size_t kept = std::min(limit, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
  CatalogueHead head;
  head.distinct = all.size();
  head.entries.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) head.entries.push_back({std::string(all[i].first), all[i].second});
  return head;
}

}  // namespace quern::photos
