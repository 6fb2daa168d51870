// Sample text for the benchmarks' documents: the same sentence for the same index on every run
// and machine, so that runs and peers can be compared. Header-only; included by its path from
// the repository root.
#pragma once

#include <cstddef>
#include <string>

namespace quern::bench {

// A sentence of sixteen-word vocabulary for block `i`: words in a fixed pseudo-random order
// until it holds at least `min_chars` characters, then a full stop.
inline std::string sample_sentence(std::size_t i, std::size_t min_chars = 96) {
  static const char* const words[] = {"quern",    "grinds", "the",   "grain",  "slowly", "while",   "people", "edit",
                                      "together", "and",    "every", "change", "merges", "cleanly", "into",   "one"};
  std::string s;
  std::size_t k = i * 7919;
  while (s.size() < min_chars) {
    if (!s.empty()) s.push_back(' ');
    s += words[k % 16];
    k = k * 1103515245 + 12345;
  }
  s.push_back('.');
  return s;
}

}  // namespace quern::bench
