/*
 * Builds the tree of actions and child resources that the word processor offers for the current
 * document and editor state, and registers how encoded actions are decoded and applied.
 * directory() loads a DocumentView (or falls back to the file and view actions alone) and adds
 * children in a fixed order: selection, search results, review, revisions, notes, bookmarks,
 * styles, images, tables and heading sections. Each action is an ActionSpec whose encoder produces
 * an EncodedAction: a type tag plus JSON for either a document edit (WordProcessorAction) or an
 * editor command (WordProcessorCommand). Targets such as the caret, selection or ids are captured
 * when the tree is built, so invoking an action later acts on the state as it was at build time.
 * register_action_type closes the loop by turning those payloads back into actions and applying
 * them to the CRDT document.
 */
#include "apps/word-processor/src/directory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "apps/word-processor/src/action_json.h"
#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/command.h"
#include "apps/word-processor/src/hyperlink.h"
#include "apps/word-processor/src/view.h"
#include "runtime/folio/blobstore.h"
#include "runtime/folio/history.h"
#include "runtime/folio/lookup.h"
#include "runtime/folio/schema.h"
#include "runtime/util/unicode.h"

namespace quern::word_processor {
namespace {

using actions::ActionArgs;
using actions::ActionContract;
using actions::ActionError;
using actions::ActionParam;
using actions::ActionSpec;
using actions::Encoded;
using actions::EncodedAction;
using actions::Encoder;
using actions::Resource;

// Shared by the open, save and save-as actions, whose path argument is optional.
constexpr std::string_view kPathSummary = "path (omit to use the system file picker)";
constexpr std::string_view kPathDescription = "Direct filesystem path; omit to open the system file picker";

// The type tag tells the registry which decoder to use: document edits and editor commands are
// tagged differently.
EncodedAction encode(const WordProcessorAction& action) {
  return EncodedAction{std::string(kActionOperationType), to_json(action)};
}
EncodedAction encode(const WordProcessorCommand& command) {
  return EncodedAction{std::string(kCommandOperationType), command_to_json(command)};
}

// substr clamps to the text's length, so a prefix longer than the text compares unequal and the
// result is false rather than an out-of-range error.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An edit decided when the directory is built; it can be undone, and one that deletes or
// removes is destructive.
ActionSpec fixed(std::string name, std::string label, const WordProcessorAction& action) {
  // Example: "delete-row" and "remove" are destructive, while "reset-crop" and "toggle-bold" are
  // not.
  const bool destroys = starts_with(name, "delete") || starts_with(name, "remove");
  // The payload is encoded when the action is invoked: a large document offers thousands.
  return ActionSpec(std::move(name), std::move(label), Encoder::fixed_lazy([action] { return encode(action); }))
      .reversible()
      .destructive(destroys);
}

// A view command other than open, save and save as: read permission, no risk, safe to repeat.
ActionSpec view(std::string name, std::string label, const WordProcessorCommand& command) {
  // Unlike fixed, the payload is encoded right away, because there are only a few view commands.
  return ActionSpec(std::move(name), std::move(label), Encoder::fixed(encode(command)))
      .with_contract(ActionContract{actions::Role::Read, actions::Risk::None, actions::Confirmation::none(),
                                    actions::Retry::Idempotent, false})
      .execution(actions::Execution::immediate())
      .returns(actions::ActionResult::none());
}

template <typename Command>
ActionSpec file_command(std::string name, std::string label) {
  // The path argument is optional, and whatever args.text returns is passed straight into the
  // command. These commands run in the background and return a job instead of finishing at once.
  return ActionSpec(std::move(name), std::move(label), Encoder::from_args([](const ActionArgs& args) -> Encoded {
                      return encode(WordProcessorCommand(Command{args.text("path")}));
                    }))
      .with_input_summary(std::string(kPathSummary))
      .with_param(ActionParam::text("path", false, std::string(kPathDescription)))
      .execution(actions::Execution::background(false))
      .returns(actions::ActionResult::job());
}

// Keeps the first occurrence of each id in its original order. Example: {"b","a","b"} gives
// {"b","a"}. The string_views in seen point into ids, which outlives the loop.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

struct Alignment {
  std::string_view name, label, value;
};
// Each entry becomes one fixed action that sets the block "align" attribute to its value.
constexpr Alignment kAlignments[] = {
    {"align-left", "Align left", "left"},
    {"align-center", "Align centre", "center"},
    {"align-right", "Align right", "right"},
    {"align-justify", "Justify", "justify"},
};

// All four alignment actions share the same block list, so one invocation aligns every listed
// block together.
void add_alignments(Resource& resource, const std::vector<std::string>& blocks) {
  for (const Alignment& a : kAlignments) {
    resource.add_action(fixed(std::string(a.name), std::string(a.label),
                              SetBlockAttr{Region::Body, blocks, "align", AttrValue(std::string(a.value))}));
  }
}

// Comment and reply encoders: a trimmed, non-empty author and a text of bounded length.
Encoded author_text(const ActionArgs& args, std::string_view message, std::string& author, std::string& text,
                    std::string& date) {
  // The author is trimmed, so an author made only of whitespace becomes empty and is rejected. The
  // date is copied without any check.
  author = std::string(unicode::trim(args.text("author").value_or("")));
  text = args.text("text").value_or("");
  date = args.text("date").value_or("");
  // The length limit is counted in Unicode characters, not bytes. Because the output strings are
  // written before this check, callers must give up on the operation when an error comes back.
  if (author.empty() || unicode::char_count(text) > kMaxCommentTextChars) {
    return std::unexpected(ActionError::invalid_arguments(std::string(message)));
  }
  // This empty value only signals success to the caller. Callers then return encode(op), not this
  // value.
  return EncodedAction{};
}

ActionSpec replace_action(std::string name, std::string label, std::string summary, std::string description,
                          ReplaceSelection target) {
  return ActionSpec(std::move(name), std::move(label),
                    Encoder::from_args([target = std::move(target)](const ActionArgs& args) -> Encoded {
                      // A missing text is an error, but an empty string is accepted and replaces
                      // the selection with nothing.
                      auto text = args.text("text");
                      if (!text) return std::unexpected(ActionError::invalid_arguments("replacement text is required"));
                      // The captured target is copied so the encoder can be invoked again with its
                      // ins still empty.
                      ReplaceSelection op = target;
                      op.ins = std::move(*text);
                      return encode(op);
                    }))
      .with_input_summary(std::move(summary))
      .with_param(ActionParam::text("text", true, std::move(description)));
}

ReplaceSelection replace_target(Region region, const Selection& s) {
  // ins is left empty here and filled in by replace_action's encoder at invocation time.
  return ReplaceSelection{region, s.start_block, s.start, s.end_block, s.end, {}};
}

// The content reference the place-image encoder receives: a bare hash or "content:{hash}".
std::string content_hash_of(std::string_view value) {
  // Example: "  content:abc " gives "abc". Only one leading "content:" is removed, and a bare hash
  // passes through unchanged apart from trimming.
  value = unicode::trim(value);
  if (starts_with(value, "content:")) value.remove_prefix(8);
  return std::string(value);
}

// A content hash is 64 characters; whatever else a caller passed is cut for the message.
constexpr std::size_t kMaxShownHashChars = 80;

std::string shown_hash(std::string_view hash) {
  // A hash of up to 80 characters is shown whole. A longer value is cut to its first 80 characters
  // plus an ellipsis, so a huge argument cannot bloat the error.
  if (unicode::char_count(hash) <= kMaxShownHashChars) return std::string(hash);
  return std::string(unicode::first_chars(hash, kMaxShownHashChars)) + "…";
}

ActionSpec place_image(const EditorContext& context) {
  // The caret is captured by value, so the image goes where the caret was when the directory was
  // built, even if the caret has moved since.
  std::string block = context.caret_block;
  const std::uint64_t at = context.caret_offset;
  return ActionSpec("place-image", "Place image", Encoder::from_text([block, at](std::string_view value) -> Encoded {
                      const std::string hash = content_hash_of(value);
                      // The image bytes must already be in the local blobstore. Nothing is fetched
                      // from anywhere else.
                      auto bytes = folio::blobstore::get(hash);
                      if (!bytes) {
                        return std::unexpected(ActionError::invalid_arguments("content `" + shown_hash(hash) +
                                                                              "` is not available on this machine"));
                      }
                      const auto info = folio::blobstore::sniff(*bytes);
                      InsertImage op{block, at, std::move(*bytes), std::nullopt, std::nullopt};
                      // A dimension that sniff reports as 0 is treated as unknown, and its field
                      // stays std::nullopt.
                      if (info.width != 0) op.width = info.width;
                      if (info.height != 0) op.height = info.height;
                      return encode(op);
                    }))
      .with_input_summary("Place the single content result of the immediately preceding action at the caret")
      .with_content_input(actions::ContentInput{"content hash", "Image content produced by the preceding action", true})
      .reversible();
}

// ---- The root's actions before the document is read.
void add_leading_actions(Resource& root, const EditorContext& context) {
  // Open, save and the view toggles are always offered, even when the document could not be
  // loaded. Insert-table puts a 2x2 table relative to the caret block.
  root.add_action(file_command<command::Open>("open", "Open document"));
  root.add_action(file_command<command::Save>("save", "Save document"));
  root.add_action(file_command<command::SaveAs>("save-as", "Save document as"));
  root.add_action(view("find", "Find in document", command::Find{}));
  root.add_action(view("zoom-in", "Zoom in", command::ZoomIn{}));
  root.add_action(view("zoom-out", "Zoom out", command::ZoomOut{}));
  root.add_action(view("zoom-reset", "Reset zoom to 100%", command::ZoomReset{}));
  root.add_action(view("spellcheck", "Toggle spellcheck", command::ToggleSpellcheck{}));
  root.add_action(view("markup", "Toggle review markup", command::ToggleMarkup{}));
  root.add_action(view("styles", "Toggle styles panel", command::ToggleStyles{}));
  root.add_action(view("ruler", "Toggle ruler", command::ToggleRuler{}));
  root.add_action(view("outline", "Toggle outline", command::ToggleOutline{}));
  root.add_action(view("history", "Toggle history", command::ToggleHistory{}));
  root.add_action(fixed("insert-table", "Insert table", InsertTable{context.caret_block, 2, 2}));

  // Hyperlink editing needs marked spans to apply the "link" mark to. The mark value is filled in
  // only when the action is invoked.
  if (!context.spans.empty()) {
    SetMark target{context.region, context.spans, "link", std::nullopt, {}};
    root.add_action(ActionSpec("set-hyperlink", "Add or change hyperlink",
                               Encoder::from_args([target = std::move(target)](const ActionArgs& args) -> Encoded {
                                 // A missing target becomes an empty string after trimming.
                                 // is_safe_hyperlink_target alone decides what is accepted, and
                                 // the error text names the accepted forms.
                                 const std::string link(unicode::trim(args.text("target").value_or("")));
                                 if (!is_safe_hyperlink_target(link)) {
                                   return std::unexpected(ActionError::invalid_arguments(
                                       "hyperlink target must use https:, mailto:, or #bookmark"));
                                 }
                                 SetMark op = target;
                                 op.value = MarkValue(link);
                                 return encode(op);
                               }))
                        .with_input_summary("Web URL (https://… or mailto:…) or #bookmark")
                        .with_param(ActionParam::text(
                            "target", true, "A safe external URL, mail address, or document-local #bookmark target")));
  }
  // The selection is fixed now, so the replacement goes to this range even if the live selection
  // changes later.
  if (context.selection) {
    root.add_action(replace_action("replace-selection", "Replace selection",
                                   "Replacement text for the selected document range",
                                   "Text that replaces the current selection (empty deletes it)",
                                   replace_target(context.region, *context.selection)));
  }
  const auto& s = context.selection;
  // A comment is offered only for a non-empty range inside a single body block, because AddComment
  // holds one block with a start and end. Selections across blocks, empty selections and
  // selections outside the body offer no comment action.
  if (context.region == Region::Body && s && s->start_block == s->end_block && s->start < s->end) {
    AddComment target{s->start_block, s->start, s->end, {}, {}, {}};
    root.add_action(ActionSpec("add-comment", "Add comment",
                               Encoder::from_args([target = std::move(target)](const ActionArgs& args) -> Encoded {
                                 AddComment op = target;
                                 auto checked =
                                     author_text(args, "comment author is required and comment text is too long",
                                                 op.author, op.text, op.date);
                                 // Returns the validation error. On success, the author, text and
                                 // date written into op are encoded.
                                 if (!checked) return checked;
                                 return encode(op);
                               }))
                        .with_input_summary("Comment text and author for the selected text…")
                        .with_params({ActionParam::text("author", true, "Comment author"),
                                      ActionParam::text("text", true, "Comment text"),
                                      ActionParam::text("date", false, "ISO-8601 comment date")}));
  }
}

// ---- Children.
Resource selection_child(const EditorContext& context) {
  // Precondition: context.selection is set. directory() calls this only when it is.
  const Selection& s = *context.selection;
  // The id contains both endpoints, so a different selection produces a different resource id.
  Resource r("word-processor.selection:" + s.start_block + ":" + std::to_string(s.start) + ":" + s.end_block + ":" +
                 std::to_string(s.end),
             "word_processor.selection", "Current selection");
  r.add_action(replace_action("replace", "Replace selection", "Replacement text for this exact selection",
                              "Replacement text", replace_target(context.region, s)));
  return r;
}

Resource search_results(const DocumentView& doc, const EditorContext& context) {
  Resource r("word-processor.search-results", "word_processor.search-results", "Search results");
  // n counts the hits listed. Hits beyond kMaxListedSearchHits are silently left out.
  std::size_t n = 0;
  for (const SearchHit& hit : context.search_hits) {
    if (n == kMaxListedSearchHits) break;
    ++n;
    std::string label;
    // When the hit's block is found, the label shows the matched text. A reversed range gives
    // count 0, and an empty slice falls back to "Empty match". When the block cannot be found, the
    // label is the hit's position, for example "Result 3".
    if (auto found = find_block(doc, Region::Body, hit.block)) {
      const std::size_t count = hit.end > hit.start ? hit.end - hit.start : 0;
      label = "Result: " + excerpt(unicode::slice_chars(found->block->text, hit.start, count), "Empty match");
    } else {
      label = "Result " + std::to_string(n);
    }
    Resource child(
        "word-processor.search-hit:" + hit.block + ":" + std::to_string(hit.start) + ":" + std::to_string(hit.end),
        "word_processor.search-hit", std::move(label));
    child.add_action(view("go-to", "Go to result", command::NavigateTo{hit.block, hit.start, hit.end}));
    r.add_child(std::move(child));
  }
  return r;
}

// Each comment offers resolve and reply actions, plus go-to when it is anchored. Its replies
// appear as children that have labels but no actions.
Resource comment_resource(const folio::model::Comment& c) {
  Resource r("word-processor.comment:" + c.id, "word_processor.comment",
             "Comment by " + excerpt(c.author, kUnknownAuthor) + ": " + excerpt(c.text(), kEmptyComment));
  r.add_action(fixed("resolve", "Resolve comment", ResolveComment{c.id}));
  if (c.anchor) {
    r.add_action(view("go-to-anchor", "Go to commented text",
                      command::NavigateTo{c.anchor->block, c.anchor->start, c.anchor->end}));
  }
  ReplyToComment target{c.id, {}, {}, {}};
  r.add_action(ActionSpec("reply", "Reply to comment",
                          Encoder::from_args([target = std::move(target)](const ActionArgs& args) -> Encoded {
                            ReplyToComment op = target;
                            auto checked = author_text(args, "reply author is required and reply text is too long",
                                                       op.author, op.text, op.date);
                            if (!checked) return checked;
                            return encode(op);
                          }))
                   .with_input_summary("Reply text and author, stored in the shared comment thread")
                   .with_params({ActionParam::text("author", true, "Reply author"),
                                 ActionParam::text("text", true, "Reply text"),
                                 ActionParam::text("date", false, "ISO-8601 reply date")}));
  for (const folio::model::Reply& reply : c.replies) {
    r.add_child(
        Resource("word-processor.comment-reply:" + c.id + ":" + reply.id, "word_processor.comment-reply",
                 "Reply by " + excerpt(reply.author, kUnknownAuthor) + ": " + excerpt(reply.text(), kEmptyReply)));
  }
  return r;
}

Resource review(const DocumentView& doc) {
  Resource r("word-processor.review", "word_processor.review", "Review");
  // The bulk accept and reject actions appear only when there is at least one change. Their
  // missing id means every change.
  if (!doc.changes.empty()) {
    r.add_action(fixed("accept-all", "Accept all changes", AcceptChanges{std::nullopt}));
    r.add_action(fixed("reject-all", "Reject all changes", RejectChanges{std::nullopt}));
  }
  for (const folio::model::Comment& c : doc.comments) r.add_child(comment_resource(c));
  for (const folio::model::TrackedChange& change : doc.changes) {
    // Every kind other than Insertion is labelled "Deletion".
    const std::string_view what = change.kind == folio::model::ChangeKind::Insertion ? "Insertion" : "Deletion";
    Resource child("word-processor.change:" + change.id, "word_processor.change",
                   std::string(what) + " by " + excerpt(change.author, kUnknownAuthor));
    child.add_action(fixed("accept", "Accept change", AcceptChanges{change.id}));
    child.add_action(fixed("reject", "Reject change", RejectChanges{change.id}));
    r.add_child(std::move(child));
  }
  return r;
}

std::optional<Resource> revisions(const crdt::Document& document) {
  const auto versions = folio::history::versions(document, "");
  // A document with no versions gets no revisions child at all.
  if (versions.empty()) return std::nullopt;
  Resource r("word-processor.revisions", "word_processor.revisions", "Revision history");
  // Only the most recent kMaxListedRevisions versions are listed. Example: 30 versions and a limit
  // of 20 give first=10, which lists indexes 10 to 29, labelled "Revision 11" to "Revision 30"
  // when there is no message. ShowRevision receives the index into the full list.
  const std::size_t first = versions.size() > kMaxListedRevisions ? versions.size() - kMaxListedRevisions : 0;
  for (std::size_t i = first; i < versions.size(); ++i) {
    const folio::history::Version& v = versions[i];
    std::string label = v.message ? excerpt(*v.message, "Revision") : "Revision " + std::to_string(i + 1);
    Resource child("word-processor.revision:" + v.hash_hex, "word_processor.revision", std::move(label));
    child.add_action(view("show", "Show revision", command::ShowRevision{i}));
    r.add_child(std::move(child));
  }
  return r;
}

Resource styles(const DocumentView& doc) {
  Resource r("word-processor.styles", "word_processor.styles", "Paragraph styles");
  for (const auto& [id, props] : doc.styles) {
    Resource child("word-processor.style:" + id, "word_processor.style", id);
    // A missing bold property counts as not bold. The action's label and value flip whatever the
    // current state is.
    const bool bold = folio::model::attr_bool(props, "bold").value_or(false);
    child.add_action(
        fixed("toggle-bold", bold ? "Remove bold" : "Make bold", SetStyleProperty{id, "bold", AttrValue(!bold)}));
    // Built-in styles cannot be deleted from here. For other styles, the ids of blocks that
    // currently use the style are passed along in DeleteStyle.
    if (!is_builtin_style(id)) {
      std::vector<std::string> fallback;
      for (const Block* b : blocks_with_style(doc, id)) fallback.push_back(b->id);
      child.add_action(fixed("delete", "Delete style", DeleteStyle{id, std::move(fallback)}));
    }
    r.add_child(std::move(child));
  }
  return r;
}

// Insets of 250 more on every side keep the picture at least 5% of its width and height, and
// the applier takes the result: every current inset is within its range (a foreign writer may
// have put anything there, and a sum near the integer limits must not wrap) and each pair sums
// to at most 8,500.
bool can_crop_further(const Image& image) {
  // Example: left 8,400 and right 200 are each in range, but their sum of 8,600 exceeds the limit,
  // so cropping is not offered. Negative insets are also rejected.
  constexpr std::int64_t kMaxPairBeforeInset = 8'500;
  const auto in_range = [](std::int64_t inset) { return inset >= 0 && inset <= kMaxPairBeforeInset; };
  if (!in_range(image.crop_left) || !in_range(image.crop_right) || !in_range(image.crop_top) ||
      !in_range(image.crop_bottom)) {
    return false;
  }
  return image.crop_left + image.crop_right <= kMaxPairBeforeInset &&
         image.crop_top + image.crop_bottom <= kMaxPairBeforeInset;
}

Resource image_resource(const Image& image) {
  const std::string& id = image.block->id;
  Resource r("word-processor.image:" + id, "word_processor.image", "Image");
  // The action is named "delete", so fixed marks it destructive.
  r.add_action(fixed("delete", "Delete image", RemoveBlocks{{id}}));
  if (can_crop_further(image)) {
    r.add_action(fixed("crop-inset", "Crop image by 5%",
                       SetImageCrop{id, image.crop_left + 250, image.crop_top + 250, image.crop_right + 250,
                                    image.crop_bottom + 250}));
  }
  // Reset is offered only when at least one inset is non-zero.
  if (image.crop_left != 0 || image.crop_top != 0 || image.crop_right != 0 || image.crop_bottom != 0) {
    r.add_action(fixed("reset-crop", "Reset crop", SetImageCrop{id, 0, 0, 0, 0}));
  }
  // All three placement actions are always offered, whatever the current placement is.
  r.add_action(fixed("free-position", "Place freely on page", SetImagePlacement{id, "page", "none", 0, 0, 0}));
  r.add_action(fixed("flow-left", "Wrap text on right", SetImagePlacement{id, "paragraph", "left", 0, 0, 0}));
  r.add_action(fixed("flow-right", "Wrap text on left", SetImagePlacement{id, "paragraph", "right", 0, 0, 0}));
  return r;
}

Resource table_resource(const Table& table) {
  Resource r("word-processor.table:" + table.id, "word_processor.table", "Table");
  // Inserting at index rows, or at index cols for columns, appends after the last row or column.
  r.add_action(fixed("append-row", "Add row",
                     EditTable{table.id, table_edit::InsertRow{static_cast<std::uint64_t>(table.rows)}}));
  r.add_action(fixed("append-column", "Add column",
                     EditTable{table.id, table_edit::InsertColumn{static_cast<std::uint64_t>(table.cols)}}));
  // The action is named "delete", so fixed marks it destructive.
  r.add_action(fixed("delete", "Delete table", EditTable{table.id, table_edit::Delete{}}));
  for (const TableCell& cell : table.cells) {
    // Any writer may have put any integer here: counted unsigned, the label's "+ 1" cannot
    // overflow (the largest row is labelled 9223372036854775808).
    const auto row = static_cast<std::uint64_t>(std::max<std::int64_t>(cell.row.value_or(0), 0));
    // A missing or negative row or column is clamped to 0. Example: row -3 gives the label "Cell
    // 1" and a DeleteRow for row 0.
    const auto col = static_cast<std::uint64_t>(std::max<std::int64_t>(cell.col.value_or(0), 0));
    Resource child("word-processor.cell:" + cell.block->id, "word_processor.table-cell",
                   "Cell " + std::to_string(row + 1) + ", " + std::to_string(col + 1));
    child.add_action(fixed("delete-row", "Delete row", EditTable{table.id, table_edit::DeleteRow{row}}));
    child.add_action(fixed("delete-column", "Delete column", EditTable{table.id, table_edit::DeleteColumn{col}}));
    // Navigates to the cell's whole text, from offset 0 to its character length.
    child.add_action(view("go-to", "Go to cell", command::NavigateTo{cell.block->id, 0, char_length(*cell.block)}));
    r.add_child(std::move(child));
  }
  return r;
}

}  // namespace

// Collapses every run of whitespace into one space and drops leading and trailing whitespace.
// Example: "  a \n b  " gives "a b". The result is capped at kMaxExcerptChars characters.
std::string excerpt(std::string_view text, std::string_view fallback) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) {
      in_space = true;
      continue;
    }
    // A space is written only before the next character that is not whitespace, and never at the
    // start. Trailing whitespace therefore leaves nothing behind.
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    unicode::append_utf8(collapsed, c);
  }
  // Empty or whitespace-only text uses the fallback, which is not shortened.
  if (collapsed.empty()) return std::string(fallback);
  if (unicode::char_count(collapsed) <= kMaxExcerptChars) return collapsed;
  // Long text keeps kMaxExcerptChars - 3 characters and then gets a single-character ellipsis.
  return std::string(unicode::first_chars(collapsed, kMaxExcerptChars - 3)) + "…";
}

Resource directory(const crdt::Document& document, const EditorContext& context) {
  auto loaded = load_view(document);
  // If the document cannot be loaded as a view, the root still offers open, save and view
  // commands, but no edits or children.
  if (!loaded) {
    Resource root(std::string(kDocumentResourceId), "word_processor.document", "Document");
    add_leading_actions(root, context);
    return root;
  }
  return directory(document, *loaded, context);
}

Resource directory(const crdt::Document& document, const DocumentView& doc, const EditorContext& context) {
  Resource root(std::string(kDocumentResourceId), "word_processor.document", "Document");
  add_leading_actions(root, context);

  root.add_action(place_image(context));
  root.add_action(fixed("insert-page-break", "Insert page break",
                        InsertPageBreak{Region::Body, context.caret_block, context.caret_offset}));
  // Duplicate block ids are removed before they go into the alignment actions.
  add_alignments(root, distinct(context.blocks));

  if (context.selection) root.add_child(selection_child(context));
  if (!context.search_hits.empty()) root.add_child(search_results(doc, context));
  if (!doc.comments.empty() || !doc.changes.empty()) root.add_child(review(doc));
  // Revisions are read from the document's history, not from the view.
  if (auto history = revisions(document)) root.add_child(std::move(*history));
  if (!doc.notes.empty()) {
    Resource notes("word-processor.notes", "word_processor.notes", "Notes");
    for (const folio::model::Note& note : doc.notes) {
      notes.add_child(Resource("word-processor.note:" + note.id, "word_processor.note",
                               note.marker + ": " + excerpt(note.text(), kEmptyNote)));
    }
    root.add_child(std::move(notes));
  }
  if (!doc.bookmarks.empty()) {
    Resource marks("word-processor.bookmarks", "word_processor.bookmarks", "Bookmarks");
    for (const folio::model::Bookmark& b : doc.bookmarks) {
      // Bookmarks are listed by name with no actions.
      marks.add_child(Resource("word-processor.bookmark:" + b.name, "word_processor.bookmark", b.name));
    }
    root.add_child(std::move(marks));
  }
  if (!doc.styles.empty()) root.add_child(styles(doc));
  // Images, then tables, then heading sections are added in the order the view's helpers return
  // them.
  for (const Image& image : images(doc)) root.add_child(image_resource(image));
  for (const Table& table : tables(doc)) root.add_child(table_resource(table));
  for (const Heading& heading : headings(doc)) {
    Resource section("word-processor.section:" + heading.block->id, "word_processor.section",
                     excerpt(heading.block->text, "Heading"));
    // Each heading section gets its own alignment actions, which target only that heading block.
    add_alignments(section, {heading.block->id});
    root.add_child(std::move(section));
  }
  return root;
}

// The decoder turns a payload back into an action and reports a parse failure as its error string.
// The applier runs the action against the CRDT document.
Result<void> register_action_type(actions::ActionRegistry& registry) {
  return registry.register_type<WordProcessorAction>(
      std::string(kActionOperationType),
      [](const Json& payload) -> std::expected<WordProcessorAction, std::string> {
        auto action = action_from_json(payload);
        if (!action) return std::unexpected(action.error().to_string());
        return std::move(*action);
      },
      [](const WordProcessorAction& action, crdt::Document& document, std::string_view) -> Result<actions::Applied> {
        // Changed or Unchanged depends only on whether the document's pending operation count
        // moved, so a successful action that emits no operations reports Unchanged. Apply errors
        // are propagated by QUERN_TRY.
        const std::size_t before = document.pending_ops();
        QUERN_TRY(apply_word_processor_action(action, document));
        return document.pending_ops() != before ? actions::Applied::Changed : actions::Applied::Unchanged;
      });
}

Result<std::optional<std::string>> single_image_content(const crdt::Document& document) {
  // A document that cannot be loaded gives an empty result, not an error.
  auto view = load_view(document);
  if (!view) return std::optional<std::string>();
  return single_image_content(document, *view);
}

Result<std::optional<std::string>> single_image_content(const crdt::Document& document, const DocumentView& view) {
  const auto pictures = images(view);
  // There must be exactly one image, and it must refer to a blob. Any other case gives an empty
  // result.
  if (pictures.size() != 1 || !pictures.front().blob) return std::optional<std::string>();
  auto schema = folio::model::open(document);
  if (!schema) return std::optional<std::string>();
  const std::string& hash = *pictures.front().blob;
  // Bytes stored in the document are copied into the blobstore, and the hash the store returns is
  // used. If the document lacks the bytes, the hash is still returned when the blobstore already
  // holds it.
  if (auto bytes = folio::model::blob_bytes(document, *schema, hash)) {
    auto stored = folio::blobstore::put(*bytes);
    // A failure to store is the only case that returns an error. Every other miss returns an empty
    // result.
    if (!stored) return std::unexpected(std::move(stored).error().with_context("store the document's image"));
    return std::optional<std::string>(*stored);
  }
  if (folio::blobstore::get(hash)) return std::optional<std::string>(hash);
  return std::optional<std::string>();
}

}  // namespace quern::word_processor
