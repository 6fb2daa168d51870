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

// The entries of one catalogue, labels in the order they first occur in the library (photos
// in order; a photo's folder, then its list entries in order). Labels compare exactly.
std::vector<MetadataIndexEntry> count_labels(const PhotoLibrary& library, CatalogueKind kind);

}  // namespace quern::photos
