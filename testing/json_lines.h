// Reads what the scripted participants print: one JSON object a line. Header-only.
#pragma once

#include <string_view>
#include <vector>

#include "runtime/util/json.h"

namespace quern::test {

// The complete lines of `out` (those ended by a newline) that are JSON objects whose member
// `key` is the text `value`, in order.
inline std::vector<Json> json_lines(std::string_view out, std::string_view key, std::string_view value) {
  std::vector<Json> found;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t nl = out.find('\n', at);
    if (nl == std::string_view::npos) break;
    if (auto j = parse_json(out.substr(at, nl - at)); j && j->is_object() && j->value(key, "") == value) {
      found.push_back(std::move(*j));
    }
    at = nl + 1;
  }
  return found;
}

}  // namespace quern::test
