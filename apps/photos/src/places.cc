#include "apps/photos/src/places.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "apps/photos/src/rules.h"
#include "runtime/folio/blobstore.h"

namespace quern::photos {

namespace {

std::int32_t place_coordinate(double degrees) {
  const double scaled = std::round(degrees * 10000);  // half away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

}  // namespace

std::string place_key(const PhotoLocation& location) {
  std::string key = std::to_string(place_coordinate(location.latitude));
  key += ':';
  key += std::to_string(place_coordinate(location.longitude));
  key += ':';
  if (location.label) key += *location.label;
  return key;
}

std::string_view place_label(const PhotoLocation& location) {
  return location.label ? std::string_view(*location.label) : kSharedLocation;
}

std::string place_resource_id(std::string_view key) {
  return std::string(kPlaceIdPrefix) + folio::blobstore::hash_bytes(key);
}

std::vector<PlaceCluster> place_clusters(const PhotoLibrary& library, std::size_t limit) {
  std::vector<PlaceCluster> clusters;
  std::unordered_map<std::string, std::size_t> at;
  for (const LibraryPhoto& photo : library.photos) {
    if (!photo.location || !is_valid_location(*photo.location)) continue;
    std::string key = place_key(*photo.location);
    auto [it, added] = at.try_emplace(std::move(key), clusters.size());
    if (added) clusters.push_back({it->first, std::string(place_label(*photo.location)), 0});
    ++clusters[it->second].count;
  }
  const auto by_key = [](const PlaceCluster& a, const PlaceCluster& b) { return a.key < b.key; };
  const std::size_t kept = std::min(limit, clusters.size());
  std::partial_sort(clusters.begin(), clusters.begin() + static_cast<std::ptrdiff_t>(kept), clusters.end(), by_key);
  clusters.resize(kept);
  return clusters;
}

std::uint64_t located_photographs(const PhotoLibrary& library) {
  return static_cast<std::uint64_t>(std::count_if(library.photos.begin(), library.photos.end(), [](const auto& p) {
    return p.location && is_valid_location(*p.location);
  }));
}

}  // namespace quern::photos
