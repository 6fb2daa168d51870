/*
 * Groups the photographs that have a valid location by place key and counts them.
 * `place_coordinate` turns degrees into the key's whole numbers and `key_text` writes the key.
 * `PlaceTally` counts photographs per cell of coordinates and label in a `CountingTable` and keeps
 * the label of each cell's first photograph. `clusters` writes the keys out only at the end and
 * keeps the `limit` smallest.
 */
#include "apps/photos/src/places.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "apps/photos/src/rules.h"
#include "runtime/folio/blobstore.h"

namespace quern::photos {

namespace {

// 40.7128 becomes 407128 and -74.006 becomes -740060. NaN gives 0. Values beyond the 32-bit range,
// infinities included, are clamped before the cast, because casting an out-of-range double to an
// integer is undefined.
std::int32_t place_coordinate(double degrees) {
  const double scaled = std::round(degrees * 10000);  // half away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

std::string key_text(std::int32_t latitude, std::int32_t longitude, std::string_view label) {
  std::string key = std::to_string(latitude);
  key += ':';
  key += std::to_string(longitude);
  key += ':';
  key += label;
  return key;
}

}  // namespace

std::string place_key(const PhotoLocation& location) {
  return key_text(place_coordinate(location.latitude), place_coordinate(location.longitude),
                  location.label ? std::string_view(*location.label) : std::string_view());
}

std::string_view place_label(const PhotoLocation& location) {
  return location.label ? std::string_view(*location.label) : kSharedLocation;
}

std::string place_resource_id(std::string_view key) {
  return std::string(kPlaceIdPrefix) + folio::blobstore::hash_bytes(key);
}

std::vector<PlaceCluster> place_clusters(const PhotoLibrary& library, std::size_t limit) {
  PlaceTally tally;
  for (const LibraryPhoto& photo : library.photos) tally.add(photo);
  return tally.clusters(limit);
}

void PlaceTally::add(const LibraryPhoto& photo) {
  if (!photo.location || !is_valid_location(*photo.location)) return;
  ++located_;
  const PhotoLocation& location = *photo.location;
  const Cell cell{place_coordinate(location.latitude), place_coordinate(location.longitude),
                  location.label ? std::string_view(*location.label) : std::string_view()};
  // The coordinates are packed as their 32-bit patterns, latitude in the high half and longitude
  // in the low half, then mixed with the label's hash.
  const std::uint64_t hash =
      combine_hash(text_hash(cell.label), (std::uint64_t{static_cast<std::uint32_t>(cell.latitude)} << 32) |
                                              static_cast<std::uint32_t>(cell.longitude));
  auto& entry = cells_.at(cell, hash);
  // Runs only when the cell's count goes from 0 to 1, so the label kept is that of the cell's
  // first photograph.
  if (entry.count++ == 0) first_.push_back({place_label(location)});
}

std::vector<PlaceCluster> PlaceTally::clusters(std::size_t limit) const {
  std::vector<PlaceCluster> all;
  all.reserve(cells_.entries().size());
  for (std::size_t i = 0; i < cells_.entries().size(); ++i) {
    const auto& entry = cells_.entries()[i];
    all.push_back({key_text(entry.key.latitude, entry.key.longitude, entry.key.label), std::string(first_[i].label),
                   entry.count});
  }
  const auto by_key = [](const PlaceCluster& a, const PlaceCluster& b) { return a.key < b.key; };
  // `partial_sort` orders only the first `kept` clusters. A limit of 0 gives none; a limit above
  // the number of cells keeps them all.
  const std::size_t kept = std::min(limit, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), by_key);
  all.resize(kept);
  return all;
}

}  // namespace quern::photos
