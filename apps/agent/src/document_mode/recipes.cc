/*
 * Builds the three built-in recipes from the watched document's blocks. Pure helpers pick what to
 * work on: `bullets_above` and `table_rows` for the table, `draft_structure` for the headings.
 * `recipe_operations` counts the operations a recipe would perform from the same helpers, so the
 * planned count matches what the recipe goes on to do. The recipes then perform each edit through
 * `performed_or_reply`, which turns a stop or a refusal into the reply that ends the step.
 */
#include "apps/agent/src/document_mode/recipes.h"

#include <algorithm>
#include <set>

#include "apps/agent/src/platform/log_targets.h"
#include "apps/agent/src/room/session.h"
#include "runtime/util/log.h"

#include "runtime/util/unicode.h"

namespace quern::agent {

// Words are counted at each change from white space to non-space, so "Key results" has 2 words and
// is label-like, while "Done." fails on its final period. `back()` is a byte, so only an ASCII
// final mark can disqualify.
bool is_label_like(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.empty() || unicode::char_count(t) > 60) return false;
  std::size_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const char32_t c = unicode::next_char(t, pos);
    const bool space = unicode::is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  if (words > 8) return false;
  const char last = t.back();
  return last != '.' && last != '?' && last != '!' && last != ',';
}

// The first separator in preference order that occurs decides the split, and later ones stay
// inside cells. For example, "Ann — 30, Paris" gives "Ann" and "30, Paris". A doubled separator
// yields an empty cell.
std::vector<std::string> split_cells(std::string_view bullet) {
  const std::string_view t = unicode::trim(bullet);
  for (std::string_view sep : kCellSeparators) {
    if (t.find(sep) == std::string_view::npos) continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
      const std::size_t at = t.find(sep, start);
      if (at == std::string_view::npos) {
        cells.emplace_back(unicode::trim(t.substr(start)));
        break;
      }
      cells.emplace_back(unicode::trim(t.substr(start, at - start)));
      start = at + sep.size();
    }
    return cells;
  }
  return {std::string(t)};
}

// Width starts at 1, so a single bullet with no separator still makes one column. Rows of 3 and 2
// cells pad the second with one empty cell.
std::vector<std::vector<std::string>> table_rows(std::span<const std::string> bullets) {
  std::vector<std::vector<std::string>> rows;
  std::size_t width = 1;
  for (const auto& bullet : bullets) {
    rows.push_back(split_cells(bullet));
    width = std::max(width, rows.back().size());
  }
  for (auto& row : rows) row.resize(width);
  return rows;
}

std::vector<std::size_t> bullets_above(std::span<const folio::model::Block> paragraphs, std::size_t position) {
  std::vector<std::size_t> out;
  // A position past the end is clamped. Only blank blocks of kind "paragraph" are passed over, and
  // any other block ends the run.
  std::size_t i = std::min(position, paragraphs.size());
  while (i > 0 && paragraphs[i - 1].kind == "paragraph" && unicode::trim(paragraphs[i - 1].text).empty()) --i;
  while (i > 0 && paragraphs[i - 1].kind == "list_item") {
    --i;
    out.push_back(i);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<DraftStructure> draft_structure(std::span<const folio::model::Block> paragraphs, std::size_t position) {
  // Cells and blocks with empty text are passed over, but whitespace-only text still counts. The
  // first block left becomes the title.
  std::vector<std::size_t> considered;
  for (std::size_t i = 0; i < std::min(position, paragraphs.size()); ++i) {
    if (paragraphs[i].kind == "cell" || paragraphs[i].text.empty()) continue;
    considered.push_back(i);
  }
  if (considered.empty()) return std::nullopt;
  DraftStructure out;
  out.title = considered.front();
  // A section label must be followed by a longer, non-label paragraph. The last block considered
  // has no follower, so it is never a section.
  for (std::size_t k = 1; k + 1 < considered.size(); ++k) {
    const auto& label = paragraphs[considered[k]];
    const auto& next = paragraphs[considered[k + 1]];
    if (label.kind != "paragraph" || !is_label_like(label.text)) continue;
    if (next.kind != "paragraph" || is_label_like(next.text)) continue;
    if (unicode::char_count(unicode::trim(next.text)) <= unicode::char_count(unicode::trim(label.text))) continue;
    out.sections.push_back(considered[k]);
  }
  return out;
}

std::size_t recipe_operations(Recipe recipe, std::span<const folio::model::Block> paragraphs, std::size_t position) {
  switch (recipe) {
    case Recipe::Table: {
      const auto bullets = bullets_above(paragraphs, position);
      if (bullets.empty()) return 0;
      std::vector<std::string> texts;
      for (std::size_t i : bullets) texts.push_back(paragraphs[i].text);
      std::size_t filled = 0;
      for (const auto& row : table_rows(texts)) {
        filled +=
            static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const auto& t) { return !t.empty(); }));
      }
      // One table insertion, one removal of the bullets, and one splice per non-empty cell. For
      // example, "a — 1" and "b — 2" give 4 filled cells, so 6 operations.
      return 2 + filled;
    }
    case Recipe::Caption:
      // This counts an image anywhere in the document, not only above the instruction.
      return std::any_of(paragraphs.begin(), paragraphs.end(), [](const auto& b) { return b.kind == "image"; }) ? 1 : 0;
    case Recipe::Heading: {
      const auto structure = draft_structure(paragraphs, position);
      return structure ? 1 + structure->sections.size() : 0;
    }
  }
  return 0;
}

namespace {

// The verdict on an operation the applier refused: the step fails with its reason; a stop asked
// for before it ends the step with the reply that says so.
Result<StepVerdict> performed_or_reply(CarryingOut& work, const word_processor::WordProcessorAction& action) {
  const auto performed = QUERN_TRY(perform(work, action));
  // No result means a stop was asked for before the operation, so the reply says how far the
  // instruction got.
  if (!performed) return StepVerdict{stopped_reply(work)};
  if (performed->kind != Performed::Kind::Refused) return StepVerdict{};
  return StepVerdict{step_failure_reply(work.session.settings.name, performed->refusal)};
}

}  // namespace

Result<StepVerdict> table_recipe(CarryingOut& work, std::span<const folio::model::Block> paragraphs,
                                 std::size_t position) {
  const std::string& name = work.session.settings.name;
  const auto bullets = bullets_above(paragraphs, position);
  if (bullets.empty()) return StepVerdict{name + std::string(kNoBullets)};
  std::vector<std::string> texts;
  std::vector<std::string> bullet_ids;
  for (std::size_t i : bullets) {
    texts.push_back(paragraphs[i].text);
    bullet_ids.push_back(paragraphs[i].id);
  }
  const auto rows = table_rows(texts);
  // Snapshotting the ids before the insertion lets the new table's cells be found as the blocks
  // that were not there.
  std::set<std::string, std::less<>> ids_before;
  for (const auto& block : paragraphs) ids_before.insert(block.id);
  auto inserted = QUERN_TRY(performed_or_reply(
      work, word_processor::InsertTable{bullet_ids.back(), rows.size(), rows.empty() ? 1 : rows.front().size()}));
  if (inserted) return inserted;

  // The table's cells are the blocks it brought: an inserted table is made of cells alone.
  std::vector<std::string> cells;
  for (std::string& id : QUERN_TRY(watched_block_ids(work.session))) {
    if (!ids_before.contains(id)) cells.push_back(std::move(id));
  }
  if (cells.empty()) return StepVerdict{error_reply(name, kTableCellsMissing)};

  // `k` advances over empty cells too, so each text keeps its row-major position among the cells.
  // If fewer cells came back than expected, the extra texts are skipped.
  std::size_t k = 0;
  for (const auto& row : rows) {
    for (const auto& text : row) {
      const std::size_t at = k++;
      if (text.empty() || at >= cells.size()) continue;
      auto filled = QUERN_TRY(
          performed_or_reply(work, word_processor::SpliceText{folio::model::Region::Body, cells[at], 0, 0, text}));
      if (filled) return filled;
    }
  }
  // The bullets are removed only after every filled cell went through, so a refusal or stop
  // earlier leaves them in place.
  return performed_or_reply(work, word_processor::RemoveBlocks{bullet_ids});
}

Result<StepVerdict> caption_recipe(CarryingOut& work, std::span<const folio::model::Block> paragraphs) {
  for (const auto& block : paragraphs) {
    if (block.kind != "image") continue;
    // Only the first image gets a caption, and its text is always "Figure 1".
    return performed_or_reply(work, word_processor::InsertParagraph{block.id, "Figure 1"});
  }
  return StepVerdict{work.session.settings.name + std::string(kNoImageToCaption)};
}

Result<StepVerdict> heading_recipe(CarryingOut& work, std::span<const folio::model::Block> paragraphs,
                                   std::size_t position) {
  const auto structure = draft_structure(paragraphs, position);
  // With no text above the instruction, the step is done without a reply, unlike the other
  // recipes, which reply when they find nothing.
  if (!structure) return StepVerdict{};
  auto titled = QUERN_TRY(performed_or_reply(
      work, word_processor::SetParagraphStyle{
                folio::model::Region::Body, {paragraphs[structure->title].id}, "heading", 1, std::nullopt}));
  if (titled) return titled;
  // Each section is its own level-2 operation, so a stop can fall between headings.
  for (std::size_t i : structure->sections) {
    auto styled = QUERN_TRY(performed_or_reply(
        work,
        word_processor::SetParagraphStyle{folio::model::Region::Body, {paragraphs[i].id}, "heading", 2, std::nullopt}));
    if (styled) return styled;
  }
  log::info(kSessionLog, "made the draft a document", {{"sections", structure->sections.size()}});
  return StepVerdict{};
}

}  // namespace quern::agent
