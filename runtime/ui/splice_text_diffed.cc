#include "runtime/ui/splice_text_diffed.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "runtime/util/unicode.h"

namespace quern::ui::doc {
namespace {

// Characters [start, start + del) of the old middle give way to `ins`.
struct Hunk {
  std::size_t start = 0;
  std::size_t del = 0;
  std::u32string ins;
};

// The edits that turn `a` into `b` keeping a longest common subsequence (Myers' greedy
// algorithm), as hunks in ascending order; nothing when the diff would cost more than the
// bounds allow.
std::optional<std::vector<Hunk>> diff(std::u32string_view a, std::u32string_view b) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size());
  const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size());
  const std::ptrdiff_t max_d = std::min<std::ptrdiff_t>(n + m, static_cast<std::ptrdiff_t>(kMaxDiffEdits));
  const std::ptrdiff_t offset = max_d + 1;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max_d + 3), 0);
  // trace[d] holds v[k] for k in [-d - 1, d + 1] as it was when step d began.
  std::vector<std::vector<std::ptrdiff_t>> trace;
  std::size_t cost = 0;
  std::optional<std::ptrdiff_t> found;
  for (std::ptrdiff_t d = 0; d <= max_d && !found; ++d) {
    trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x =
          (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      std::ptrdiff_t y = x - k;
      const std::ptrdiff_t x0 = x;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      cost += 1 + static_cast<std::size_t>(x - x0);
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    if (cost > kMaxDiffCost) return std::nullopt;
  }
  if (!found) return std::nullopt;

  // Walk back from (n, m), collecting single-character edits in descending order.
  struct Edit {
    std::ptrdiff_t x;  // position in `a` the edit happens at
    bool insert;
    char32_t c;
  };
  std::vector<Edit> edits;
  std::ptrdiff_t x = n, y = m;
  for (std::ptrdiff_t d = *found; d > 0; --d) {
    const std::vector<std::ptrdiff_t>& tv = trace[static_cast<std::size_t>(d)];
    const auto at = [&](std::ptrdiff_t k) { return tv[static_cast<std::size_t>(k + d + 1)]; };
    const std::ptrdiff_t k = x - y;
    const std::ptrdiff_t prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    const std::ptrdiff_t prev_x = at(prev_k);
    const std::ptrdiff_t prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) --x, --y;
    if (x == prev_x)
      edits.push_back({prev_x, true, b[prev_y]});
    else
      edits.push_back({prev_x, false, a[prev_x]});
    x = prev_x;
    y = prev_y;
  }

  std::vector<Hunk> hunks;
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    const std::size_t pos = static_cast<std::size_t>(it->x);
    if (hunks.empty() || hunks.back().start + hunks.back().del != pos) hunks.push_back({pos, 0, {}});
    if (it->insert)
      hunks.back().ins.push_back(it->c);
    else
      ++hunks.back().del;
  }
  return hunks;
}

}  // namespace

Result<void> splice_text_diffed(crdt::Document& document, const crdt::ObjId& text, std::string_view new_text) {
  const std::string current = QUERN_TRY(document.text(text));
  const std::u32string a = unicode::decode(current);
  const std::u32string b = unicode::decode(new_text);

  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  const std::u32string_view old_mid = std::u32string_view(a).substr(prefix, a.size() - prefix - suffix);
  const std::u32string_view new_mid = std::u32string_view(b).substr(prefix, b.size() - prefix - suffix);
  if (old_mid.empty() && new_mid.empty()) return {};

  std::vector<Hunk> hunks;
  if (!old_mid.empty() && !new_mid.empty()) {
    if (auto found = diff(old_mid, new_mid)) hunks = std::move(*found);
  }
  if (hunks.empty()) hunks.push_back({0, old_mid.size(), std::u32string(new_mid)});

  // Later hunks first, so that the positions of earlier ones still hold.
  for (auto it = hunks.rbegin(); it != hunks.rend(); ++it) {
    QUERN_TRY(document.splice_text(text, prefix + it->start, it->del, unicode::encode(it->ins)));
  }
  return {};
}

}  // namespace quern::ui::doc
