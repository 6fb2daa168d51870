/*
 * Counts how often each label occurs in the folder, people, tag, object and pet catalogues of a
 * library, and forms the keys those catalogues use. each_catalogue_label picks out a photo's
 * labels for one kind. CatalogueTally feeds those labels into a counting table keyed by string
 * views into the photos, and count_labels runs one tally per kind over every photo.
 */
#include "apps/photos/src/catalogue.h"

#include <algorithm>

#include "runtime/folio/blobstore.h"

namespace quern::photos {

// kCatalogues is listed in enum order, so the enum value indexes it directly.
const CatalogueMap& catalogue_map(CatalogueKind kind) { return kCatalogues[static_cast<std::size_t>(kind)]; }

std::string catalogue_key(CatalogueKind kind, std::string_view label) {
  // The key depends only on the kind and the label's bytes, so equal labels always give equal
  // keys.
  return std::string(catalogue_map(kind).prefix) + folio::blobstore::hash_bytes(label);
}

namespace {

// f(label) for every label the photograph gives the catalogue, in order.
template <typename F>
void each_catalogue_label(const LibraryPhoto& photo, CatalogueKind kind, F&& f) {
  const auto all = [&](const std::vector<std::string>& labels) {
    for (const std::string& label : labels) f(label);
  };
  switch (kind) {
    case CatalogueKind::Folders:
      // A photo gives at most one folder label; the object and pet lists are read only when
      // analysis is present.
      if (photo.folder) f(*photo.folder);
      break;
    case CatalogueKind::People: all(photo.people); break;
    case CatalogueKind::Tags: all(photo.tags); break;
    case CatalogueKind::Objects:
      if (photo.analysis) all(photo.analysis->objects);
      break;
    case CatalogueKind::Pets:
      if (photo.analysis) all(photo.analysis->pets);
      break;
  }
}

}  // namespace

std::array<std::vector<MetadataIndexEntry>, kCatalogues.size()> count_labels(const PhotoLibrary& library) {
  // The tallies follow kCatalogues order, so out[k] belongs to kCatalogues[k].
  std::array<CatalogueTally, kCatalogues.size()> tallies = {
      CatalogueTally(CatalogueKind::Folders), CatalogueTally(CatalogueKind::People),
      CatalogueTally(CatalogueKind::Tags), CatalogueTally(CatalogueKind::Objects), CatalogueTally(CatalogueKind::Pets)};
  for (const LibraryPhoto& photo : library.photos)
    for (CatalogueTally& tally : tallies) tally.add(photo);
  std::array<std::vector<MetadataIndexEntry>, kCatalogues.size()> out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = tallies[k].entries();
  return out;
}

void CatalogueTally::add(const LibraryPhoto& photo) {
  each_catalogue_label(photo, kind_, [this](std::string_view label) { count(label); });
}

std::vector<MetadataIndexEntry> CatalogueTally::entries() const {
  std::vector<MetadataIndexEntry> out;
  out.reserve(labels_.entries().size());
  for (const auto& entry : labels_.entries()) out.push_back({std::string(entry.key), entry.count});
  return out;
}

CatalogueHead CatalogueTally::head(std::size_t limit) const {
  std::vector<const CountingTable<std::string_view>::Entry*> all;
  all.reserve(labels_.entries().size());
  for (const auto& entry : labels_.entries()) all.push_back(&entry);
  const std::size_t kept = std::min(limit, all.size());
  // Only the first kept pointers end up sorted, in byte order of the label; a limit of 0 yields no
  // entries but still reports the distinct count.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                    [](const auto* a, const auto* b) { return a->key < b->key; });
  CatalogueHead head;
  head.distinct = all.size();
  head.entries.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) head.entries.push_back({std::string(all[i]->key), all[i]->count});
  return head;
}

}  // namespace quern::photos
