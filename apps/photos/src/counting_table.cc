/*
 * Hashes text keys with a seed drawn once per process, so a text hashes the same way throughout a
 * run but differently from one run to the next; combine_hash folds one more part into a key's
 * hash.
 */
#include "apps/photos/src/counting_table.h"

#include <chrono>
#include <cstring>
#include <random>

namespace quern::photos {

namespace {

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

std::uint64_t process_seed() {
  // The lambda runs once, because a function-local static is initialised only once, even across
  // threads; the clock reading is XORed with two random-device draws, and if the random device
  // throws, the clock reading stands alone.
  static const std::uint64_t seed = [] {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      seed ^= (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
      // Without a random device the clock alone seeds the hash.
    }
    return mix(seed);
  }();
  return seed;
}

}  // namespace

std::uint64_t text_hash(std::string_view text) {
  static const std::uint64_t seed = process_seed();
  // Folding in the length keeps apart texts whose zero-padded tails are equal, such as "ab" and
  // "ab" followed by a zero byte.
  std::uint64_t h = seed ^ (text.size() * 0x9e3779b97f4a7c15ull);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = mix(h ^ word);
  }
  std::uint64_t tail = 0;
  // The last 1 to 7 bytes are copied into a zeroed word. For a 13-byte text, the loop takes bytes
  // 0–7 and the tail takes bytes 8–12.
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  return mix(h ^ tail ^ 0x5555555555555555ull);
}

std::uint64_t combine_hash(std::uint64_t h, std::uint64_t value) { return mix(h ^ mix(value + 0x9e3779b97f4a7c15ull)); }

}  // namespace quern::photos
