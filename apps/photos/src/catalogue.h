// The label catalogues of the photo library: for folders, people, tags, and the objects and
// pets found by analysis, how many times each distinct label occurs across the library. Each
// catalogue is a map in the library map, one entry per label under a key made of a prefix and
// the content hash of the label's bytes; those keys are also the resource ids under which the
// labels are published, so every producer of such an id calls `catalogue_key`.
//
// Stateless; call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/counting_table.h"
#include "apps/photos/src/records.h"

namespace quern::photos {

enum class CatalogueKind { Folders, People, Tags, Objects, Pets };

struct CatalogueMap {
  CatalogueKind kind;
  std::string_view map_key;  // the member of the library map
  std::string_view prefix;   // of every key (and resource id) in it
};

inline constexpr std::array<CatalogueMap, 5> kCatalogues = {{
    {CatalogueKind::Folders, "metadata_folders", "photos.folder:"},
    {CatalogueKind::People, "metadata_people", "photos.person:"},
    {CatalogueKind::Tags, "metadata_tags", "photos.tag:"},
    {CatalogueKind::Objects, "metadata_objects", "photos.object:"},
    {CatalogueKind::Pets, "metadata_pets", "photos.pet:"},
}};

const CatalogueMap& catalogue_map(CatalogueKind kind);

// The prefix followed by the content hash of the label's UTF-8 bytes.
std::string catalogue_key(CatalogueKind kind, std::string_view label);

// The entries of every catalogue (indexed by kind), counted in one pass over the library:
// labels in the order they first occur in it (photos in order; a photo's folder, then its list
// entries in order). Labels compare exactly.
std::array<std::vector<MetadataIndexEntry>, kCatalogues.size()> count_labels(const PhotoLibrary& library);

// The start of one catalogue in ascending byte order of the label: its first entries, and how
// many distinct labels it has in all.
struct CatalogueHead {
  std::vector<MetadataIndexEntry> entries;
  std::size_t distinct = 0;
};

// Counts one catalogue's labels (as `count_labels` does), one photograph at a time, so that one
// pass over the library can count other things too; `head` keeps the first `limit` entries. It
// keeps views of the labels: the photographs must outlive it.
class CatalogueTally {
 public:
  explicit CatalogueTally(CatalogueKind kind) : kind_(kind) {}
  void add(const LibraryPhoto& photo);
  CatalogueHead head(std::size_t limit) const;
  // Every entry, labels in the order they were first counted.
  std::vector<MetadataIndexEntry> entries() const;

 private:
  void count(std::string_view label) { ++labels_.at(label, text_hash(label)).count; }
  CatalogueKind kind_;
  CountingTable<std::string_view> labels_;
};

}  // namespace quern::photos
