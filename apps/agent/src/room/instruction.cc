#include "apps/agent/src/room/instruction.h"

#include "runtime/util/unicode.h"

namespace quern::agent {

std::optional<std::string> addressed_request(std::string_view text, std::string_view name) {
  const std::string_view trimmed = unicode::trim(text);
  const std::string prefix = unicode::to_lower(name) + ":";
  // The name is matched whatever its case, but the request keeps the person's: the words it
  // quotes are text to write. So the prefix's end is found in the text itself, at the character
  // boundary where the lower-cased start of the text equals it. Lower-casing never maps a
  // character to nothing, so that start is at most as many characters long as the prefix.
  const std::size_t most = unicode::char_count(prefix);
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < most && end < trimmed.size(); ++chars) {
    (void)unicode::next_char(trimmed, end);
    const std::string lowered = unicode::to_lower(trimmed.substr(0, end));
    if (lowered == prefix) return std::string(unicode::trim(trimmed.substr(end)));
    // The first character lowers the same wherever it stands: most paragraphs end here.
    if (chars == 0 && !std::string_view(prefix).starts_with(lowered)) break;
  }
  return std::nullopt;
}

std::optional<Instruction> find_instruction(std::span<const folio::model::Block> paragraphs, std::string_view name) {
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const folio::model::Block& b = paragraphs[i];
    if (b.kind != "paragraph") continue;
    if (auto request = addressed_request(b.text, name)) return Instruction{i, b.id, std::move(*request)};
  }
  return std::nullopt;
}

}  // namespace quern::agent
