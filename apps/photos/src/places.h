// Places: photographs grouped by where they were taken. A location's place key is
// "{lat}:{lon}:{label}": the latitude and longitude times 10000, rounded half away from zero,
// clamped to the 32-bit signed range and written as whole numbers (a not-a-number is 0), then
// the location's label or nothing. Locations with the same key form one place cluster; the key
// names the cluster in the photos app's `ViewPlace`, and its hash names the place resource.
// Stateless; call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/counting_table.h"
#include "apps/photos/src/records.h"

namespace quern::photos {

inline constexpr std::string_view kSharedLocation = "Shared location";
inline constexpr std::string_view kPlaceIdPrefix = "photos.place:";

std::string place_key(const PhotoLocation& location);
// The location's label, or "Shared location" when it has none.
std::string_view place_label(const PhotoLocation& location);
// "photos.place:" and the content hash of the key's bytes.
std::string place_resource_id(std::string_view key);

struct PlaceCluster {
  std::string key;
  std::string label;  // the place label of the first photograph of the cluster
  std::uint64_t count = 0;
  bool operator==(const PlaceCluster&) const = default;
};

// The clusters of the photographs whose location is valid (`is_valid_location`), the first
// `limit` in ascending byte order of the key.
std::vector<PlaceCluster> place_clusters(const PhotoLibrary& library, std::size_t limit);

// The same, one photograph at a time, so that one pass over the library can count other things
// too; with how many photographs have a valid location. It keeps views of the labels: the
// photographs must outlive it.
class PlaceTally {
 public:
  void add(const LibraryPhoto& photo);
  std::uint64_t located() const { return located_; }
  std::vector<PlaceCluster> clusters(std::size_t limit) const;

 private:
  // What the key is made of, before it is written out.
  struct Cell {
    std::int32_t latitude;
    std::int32_t longitude;
    std::string_view label;
    bool operator==(const Cell&) const = default;
  };
  struct Cluster {
    std::string_view label;  // the place label of its first photograph
  };
  CountingTable<Cell> cells_;
  std::vector<Cluster> first_;  // by entry of `cells_`
  std::uint64_t located_ = 0;
};

}  // namespace quern::photos
