/*
 * Describes each word-processor action in two ways: operation_label gives a short readable label,
 * and touched_targets gives the document parts the action affects. Both dispatch on the action
 * variant with std::visit and an Overloaded set of lambdas. touched_targets reports one of three
 * shapes: character ranges inside blocks, bare ids (blocks, tables, styles, comments or changes),
 * or std::monostate when the action has no single target. endpoint_ranges is the shared helper for
 * the two actions that run between a start and an end point.
 */
#include "apps/word-processor/src/action_summary.h"

#include <algorithm>
#include <limits>

#include "runtime/util/overloaded.h"
#include "runtime/util/unicode.h"

namespace quern::word_processor {

namespace {

using Ranges = std::vector<DocumentRange>;
using Ids = std::vector<std::string>;

// The ranges of an operation that acts between two endpoints: the range itself within one
// block, otherwise an empty range at each end.
Ranges endpoint_ranges(const std::string& start_block, std::uint64_t start, const std::string& end_block,
                       std::uint64_t end) {
  // Example: start and end in block "p1" at 3 and 9 give one range p1 [3,9]. Start in "p1" at 3
  // and end in "p2" at 9 give p1 [3,3] and p2 [9,9], so the blocks in between are not listed.
  if (start_block == end_block) return {{start_block, start, end}};
  return {{start_block, start, start}, {end_block, end, end}};
}

}  // namespace

// Only a few actions get labels with details: a splice shows how many characters it inserts and
// deletes, a table its size, a removal its block count. Every other action falls through to the
// generic lambda, which uses the action type's static kName.
std::string operation_label(const WordProcessorAction& action) {
  return std::visit(
      Overloaded{
          [](const SpliceText& a) {
            // The insert count is in Unicode characters and not bytes, so "é" counts as +1. The
            // delete count is a.del as stored.
            return "splice text (+" + std::to_string(unicode::char_count(a.ins)) + " -" + std::to_string(a.del) + ")";
          },
          [](const SetParagraphStyle& a) { return "set style " + a.kind; },
          [](const InsertTable& a) { return "insert table " + std::to_string(a.rows) + "x" + std::to_string(a.cols); },
          [](const InsertParagraph&) { return std::string("insert paragraph"); },
          [](const RemoveBlocks& a) { return "remove " + std::to_string(a.blocks.size()) + " block(s)"; },
          [](const auto& a) { return std::string(std::decay_t<decltype(a)>::kName); },
      },
      action);
}

// Returns ranges for actions that work inside block text, ids for actions aimed at whole blocks or
// objects, and std::monostate for document-wide actions or ones with no specific target.
TouchedTargets touched_targets(const WordProcessorAction& action) {
  return std::visit(Overloaded{
                        [](const SpliceText& a) -> TouchedTargets {
                          // The range covers whichever is longer, the deleted or the inserted
                          // text. Example: at=10, del=3, ins="hello" gives reach 5 and the range
                          // [10,15].
                          const std::uint64_t reach = std::max<std::uint64_t>(a.del, unicode::char_count(a.ins));
                          const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
                          // The end saturates at the largest uint64_t value instead of wrapping. A
                          // range near the top therefore stays in order (start <= end) rather than
                          // ending before it starts.
                          return Ranges{{a.block, a.at, a.at > top - reach ? top : a.at + reach}};
                        },
                        [](const SetMark& a) -> TouchedTargets {
                          // Each span is copied as its own range, in span order, so a mark across
                          // several blocks reports one range per span.
                          Ranges out;
                          for (const Span& s : a.spans) out.push_back({s.block, s.start, s.end});
                          return out;
                        },
                        [](const ReplaceSelection& a) -> TouchedTargets {
                          return endpoint_ranges(a.start_block, a.start, a.end_block, a.end);
                        },
                        [](const PasteFragment& a) -> TouchedTargets {
                          return endpoint_ranges(a.start_block, a.start, a.end_block, a.end);
                        },
                        [](const SplitBlock& a) -> TouchedTargets {
                          // A split or a field insertion happens at a single point, so it reports
                          // an empty range at that offset.
                          return Ranges{{a.block, a.at, a.at}};
                        },
                        [](const InsertField& a) -> TouchedTargets {
                          return Ranges{{a.block, a.at, a.at}};
                        },
                        [](const AddComment& a) -> TouchedTargets {
                          return Ranges{{a.block, a.start, a.end}};
                        },
                        [](const SetParagraphStyle& a) -> TouchedTargets { return a.blocks; },
                        [](const ApplyNamedStyle& a) -> TouchedTargets { return a.blocks; },
                        [](const SetBlockAttr& a) -> TouchedTargets { return a.blocks; },
                        [](const RemoveBlocks& a) -> TouchedTargets { return a.blocks; },
                        [](const SetImageCrop& a) -> TouchedTargets { return Ids{a.block}; },
                        [](const SetImageSize& a) -> TouchedTargets { return Ids{a.block}; },
                        [](const SetImagePlacement& a) -> TouchedTargets { return Ids{a.block}; },
                        [](const InsertPageBreak& a) -> TouchedTargets { return Ids{a.block}; },
                        [](const InsertImage& a) -> TouchedTargets { return Ids{a.block}; },
                        [](const InsertTable& a) -> TouchedTargets { return Ids{a.after}; },
                        [](const InsertParagraph& a) -> TouchedTargets { return Ids{a.after}; },
                        [](const EditTable& a) -> TouchedTargets { return Ids{a.table}; },
                        [](const SetStyleProperty& a) -> TouchedTargets { return Ids{a.style}; },
                        [](const DeleteStyle& a) -> TouchedTargets { return Ids{a.style}; },
                        [](const ResolveComment& a) -> TouchedTargets { return Ids{a.id}; },
                        [](const ReplyToComment& a) -> TouchedTargets { return Ids{a.comment}; },
                        [](const AcceptChanges& a) -> TouchedTargets {
                          // With an id, only that tracked change is targeted.
                          if (a.id) return Ids{*a.id};
                          // With no id, the action covers all changes, so there is no specific
                          // target to report.
                          return std::monostate{};
                        },
                        [](const RejectChanges& a) -> TouchedTargets {
                          if (a.id) return Ids{*a.id};
                          return std::monostate{};
                        },
                        [](const SetPageMargins&) -> TouchedTargets { return std::monostate{}; },
                        [](const GenerateToc&) -> TouchedTargets { return std::monostate{}; },
                        [](const ReplaceBody&) -> TouchedTargets { return std::monostate{}; },
                    },
                    action);
}

}  // namespace quern::word_processor
