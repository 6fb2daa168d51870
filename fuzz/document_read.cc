/*
 * Fuzzes the document readers. build turns the front of the input into a small program of CRDT
 * edits: puts, inserts, splices, marks, deletes, commits, and one fork and merge. The program
 * names the objects it edits by an index kept per type. read_document then runs the folio readers,
 * the word-processor view, its action directory, the offered actions, and the agent's catalogue
 * and keyword planner over the result, and aborts through require wherever a stated invariant
 * fails. A single ByteReader is read strictly in order: the program up to kStop or the end, then
 * the editor context, then the agent's name, room and request, so each byte's meaning depends on
 * every byte before it. DocumentProgram writes that same format from the other side, keeping its
 * own per-type count so that each call returns the index build will give the object it makes, and
 * document_read_seeds uses it to produce the starting inputs.
 */
#include "fuzz/document_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/keywords.h"
#include "apps/agent/src/planning/model/decision_mode.h"
#include "apps/agent/src/planning/planner.h"
#include "apps/agent/src/room/instruction.h"
#include "apps/agent/src/room/replica.h"
#include "apps/agent/src/room/session_settings.h"
#include "apps/agent/src/room/watched_view.h"
#include "apps/agent/src/startup/startup.h"
#include "apps/agent/src/surfaces/surface_table.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "apps/chat/src/seed.h"
#include "apps/word-processor/src/action_json.h"
#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/command.h"
#include "apps/word-processor/src/directory.h"
#include "apps/word-processor/src/editor_context.h"
#include "apps/word-processor/src/view.h"
#include "runtime/actions/door.h"
#include "runtime/folio/codecs/markdown.h"
#include "runtime/folio/history.h"
#include "runtime/folio/lookup.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "runtime/util/clock.h"

namespace quern::fuzz {
namespace {

using crdt::ObjId;
using crdt::ObjType;
using crdt::ScalarValue;

// The operation codes of a program. build reads one byte per operation and takes it modulo
// kOpCount, so every byte value names some operation, and DocumentProgram writes these values
// directly, which makes their order part of the input format.
enum Op : std::uint8_t {
  kPutScalar,
  kPutObject,
  kInsertScalar,
  kInsertObject,
  kSetScalar,
  kSpliceText,
  kMark,
  kUnmark,
  kDeleteKey,
  kDeleteAt,
  kIncrement,
  kCommit,
  kFork,
  kMerge,
  kStop,
  kOpCount,
};

// The kinds scalar() chooses from, by a byte modulo kKindCount; kCounter is also where the
// switch's default lands.
enum ScalarKind : std::uint8_t { kNull, kBool, kInt, kUint, kFloat, kStr, kBytes, kTimestamp, kCounter, kKindCount };

// Keys, kinds, ids and texts the schema and the word processor give meaning to. Index 255 of
// a word is a raw text instead.
constexpr std::string_view kWords[] = {
    // folio keys
    "folio", "schema", "version", "document", "body", "header", "footer", "notes", "comments", "changes", "bookmarks",
    "styles", "meta", "blobs", "id", "kind", "text", "attrs", "tombstone", "blocks", "marker", "type", "author", "date",
    "replies", "parent", "anchor", "name", "block", "props", "bytes", "media_type", "width", "height", "size",
    // block kinds and record types
    "paragraph", "list_item", "heading", "cell", "image", "code", "quote", "rule", "comment", "reply", "insertion",
    "deletion",
    // attributes
    "level", "ordered", "style", "align", "indent", "page_break_before", "flip_h", "crop_left", "crop_top",
    "crop_right", "crop_bottom", "wrap", "offset_x", "page", "blob", "table", "row", "col", "toc", "toc_level",
    "toc_heading", "language", "alt", "src",
    // marks, fields, values
    "bold", "italic", "strike", "link", "field", "page-number", "center", "left", "https://example.org/a", "#intro",
    "javascript:x",
    // ids and texts
    "b0", "b1", "b2", "c0", "c1", "t0", "custom", "quote", "Claude: turn the bullets into a table", "",
    "caf\xc3\xa9 \xf0\x9f\x8e\x89", "1. item"};

// The int64 extremes, listed in kInts so that a single byte can reach them, for example as a row
// or column value at the limit.
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();
// Integers the readers compare with or add to; the rest come raw from the input.
constexpr std::int64_t kInts[] = {
    0,   1,     -1,    2,       9,    10,      100,        101,
    250, 8'500, 9'500, 100'000, kTop, kBottom, kTop - 100, std::numeric_limits<std::int32_t>::max()};

// A word or request-word byte of this value reads a length-prefixed raw text instead of a table
// entry; DocumentProgram::key writes it for anything not in kWords.
constexpr std::uint8_t kRawWord = 255;
constexpr std::size_t kMaxObjects = 256;  // of each type: an object is named by one byte
constexpr std::size_t kMaxWalk = 4;       // levels of the genesis walked for its objects

// Reads one byte. 255 gives a raw text of at most 255 bytes, and any other value indexes kWords
// modulo its size, so past the end of input (byte 0) this yields kWords' first entry.
std::string word(ByteReader& in) {
  const std::uint8_t b = in.byte();
  if (b == kRawWord) return in.text(255);
  return std::string(kWords[b % std::size(kWords)]);
}

// Reads one byte. 0 to 127 is the value itself, the next 16 pick from kInts (128 gives 0, 140
// gives kTop), and 144 to 255 read eight more bytes as a little-endian raw value, so 255 followed
// by eight 0xFF bytes gives -1.
std::int64_t integer(ByteReader& in) {
  const std::uint8_t b = in.byte();
  if (b < 128) return b;
  if (b < 128 + std::size(kInts)) return kInts[b - 128];
  return static_cast<std::int64_t>(in.u64());
}

// Reads a kind byte, then that kind's payload. A float comes from raw bits, so NaNs and infinities
// reach the readers, and an unsigned value is the integer's bits, so -1 becomes the largest
// uint64.
ScalarValue scalar(ByteReader& in) {
  switch (in.byte() % kKindCount) {
    case kNull: return ScalarValue(crdt::Null{});
    case kBool: return ScalarValue(in.byte() % 2 == 1);
    case kInt: return ScalarValue(integer(in));
    case kUint: return ScalarValue(static_cast<std::uint64_t>(integer(in)));
    case kFloat: {
      const std::uint64_t bits = in.u64();
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return ScalarValue(d);
    }
    case kStr: return ScalarValue(word(in));
    case kBytes: {
      const std::string raw = in.text(255);
      return ScalarValue(crdt::Bytes(raw.begin(), raw.end()));
    }
    case kTimestamp: return ScalarValue(crdt::Timestamp{integer(in)});
    default: return ScalarValue(crdt::Counter{integer(in)});
  }
}

// 0 is a map, 1 a list and 2 a text. DocumentProgram writes its Type value here and counts maps in
// slot 0 and lists in slot 1, which lines up only while that enum keeps this order.
ObjType object_type(ByteReader& in) {
  switch (in.byte() % 3) {
    case 0: return ObjType::Map;
    case 1: return ObjType::List;
    default: return ObjType::Text;
  }
}

// A place in a sequence of `length`: 255 is the end, anything else is clamped to it.
std::size_t position(ByteReader& in, std::size_t length) {
  // For example, with length 5, byte 3 gives 3, byte 9 gives 5 and byte 255 gives 5; past the end
  // of input the byte is 0, which is the start.
  const std::uint8_t b = in.byte();
  return b == 255 ? length : std::min<std::size_t>(b, length);
}

// The objects the program names, by type.
struct Objects {
  // An index into these vectors is the name a program uses. Entries are appended in creation order
  // and never removed here, so an index keeps naming the same object even after the document
  // deletes or overwrites it.
  std::vector<ObjId> maps, lists, texts;

  // Beyond kMaxObjects of one type, new objects are still made in the document but get no name, so
  // one selector byte always suffices.
  void add(const ObjId& id, ObjType type) {
    std::vector<ObjId>& v = type == ObjType::Map ? maps : type == ObjType::List ? lists : texts;
    if (v.size() < kMaxObjects) v.push_back(id);
  }
  // The selector byte is read before the empty check, so an operation's byte count does not depend
  // on which objects exist. When the type has no objects this returns null, and callers then skip
  // the edit.
  const ObjId* pick(ByteReader& in, ObjType type) const {
    const std::vector<ObjId>& v = type == ObjType::Map ? maps : type == ObjType::List ? lists : texts;
    const std::uint8_t which = in.byte();
    if (v.empty()) return nullptr;
    return &v[which % v.size()];
  }
};

// Registers the objects under `root`, breadth first, maps by ascending key.
void walk(const crdt::Document& doc, Objects& objects) {
  // The root is map 0 whether or not a genesis was written. Objects more than kMaxWalk levels
  // below it are not registered, so a program cannot name them. A map's values come from
  // entries(), anything else's from values(), and scalars are skipped.
  std::vector<ObjId> level{ObjId::root()};
  objects.add(ObjId::root(), ObjType::Map);
  for (std::size_t depth = 0; depth < kMaxWalk && !level.empty(); ++depth) {
    std::vector<ObjId> next;
    for (const ObjId& obj : level) {
      std::vector<crdt::Value> values;
      if (auto entries = doc.entries(obj)) {
        for (auto& entry : *entries) values.push_back(std::move(entry.second));
      } else if (auto elements = doc.values(obj)) {
        values = std::move(*elements);
      }
      for (const crdt::Value& v : values) {
        if (const crdt::ObjectValue* o = v.object()) {
          objects.add(o->id, o->type);
          next.push_back(o->id);
        }
      }
    }
    level = std::move(next);
  }
}

// The first byte chooses whether the document starts from the folio genesis (odd) or empty (even),
// and walk names whatever the genesis made before any operation runs. build always returns main,
// fully committed, with any open side replica merged into it.
crdt::Document build(ByteReader& in) {
  const bool genesis = in.byte() % 2 == 1;
  crdt::Document main(crdt::ActorId(std::string_view("fuzz-a")));
  if (genesis) (void)folio::model::create_schema(main, 0);
  Objects objects;
  walk(main, objects);
  std::optional<crdt::Document> side;  // a concurrent replica, between a fork and a merge
  // Commit timestamps count up from 1, one per commit, so the same input gives the same history.
  std::int64_t time = 1;
  // Stops at kStop or at the end of input; the bytes after kStop belong to read_document.
  while (!in.empty()) {
    // While a side replica exists, every operation, commit included, goes to it; main changes
    // again only at the merge.
    crdt::Document& doc = side ? *side : main;
    const std::uint8_t op = in.byte() % kOpCount;
    if (op == kStop) break;
    // Every operation reads all of its arguments whether or not it can be carried out, so that
    // one that fails does not shift the meaning of the bytes after it.
    switch (op) {
      case kPutScalar: {
        const ObjId* m = objects.pick(in, ObjType::Map);
        const std::string key = word(in);
        const ScalarValue value = scalar(in);
        if (m != nullptr) (void)doc.put(*m, key, value);
        break;
      }
      case kPutObject: {
        const ObjId* m = objects.pick(in, ObjType::Map);
        const std::string key = word(in);
        const ObjType type = object_type(in);
        if (m == nullptr) break;
        // Only an object that is actually made gets a name, which is what DocumentProgram::made
        // assumes when it counts on.
        if (auto made = doc.put_object(*m, key, type)) objects.add(*made, type);
        break;
      }
      case kInsertScalar:
      case kInsertObject:
      case kSetScalar: {
        const ObjId* l = objects.pick(in, ObjType::List);
        // The length is taken from the current replica before the position byte is clamped to it.
        // With no list the length is 0, but the position byte is still consumed.
        const std::size_t length = l != nullptr ? doc.length(*l).value_or(0) : 0;
        const std::size_t at = position(in, length);
        // The three cases share the list and position bytes. After them, kInsertObject reads a
        // type byte where the other two read a scalar.
        if (op == kInsertObject) {
          const ObjType type = object_type(in);
          if (l == nullptr) break;
          if (auto made = doc.insert_object(*l, at, type)) objects.add(*made, type);
          break;
        }
        const ScalarValue value = scalar(in);
        if (l == nullptr) break;
        if (op == kInsertScalar) {
          (void)doc.insert(*l, at, value);
        } else {
          (void)doc.set(*l, at, value);
        }
        break;
      }
      case kSpliceText: {
        const ObjId* t = objects.pick(in, ObjType::Text);
        const std::size_t length = t != nullptr ? doc.length(*t).value_or(0) : 0;
        const std::size_t at = position(in, length);
        // The delete count is clamped to what lies after `at`: with length 10 and at 7, at most 3
        // are deleted. Because at never exceeds length, the subtraction cannot wrap.
        const std::size_t del = position(in, length - at);
        const std::string text = word(in);
        if (t != nullptr) (void)doc.splice_text(*t, at, del, text);
        break;
      }
      case kMark:
      case kUnmark: {
        const ObjId* t = objects.pick(in, ObjType::Text);
        const std::size_t length = t != nullptr ? doc.length(*t).value_or(0) : 0;
        // Start and end are clamped separately, so end may come before start, and both are passed
        // to the mark call as read.
        const std::size_t start = position(in, length);
        const std::size_t end = position(in, length);
        const std::string name = word(in);
        // One of four expand modes, chosen by a byte modulo 4.
        const auto expand = static_cast<crdt::ExpandMark>(in.byte() % 4);
        if (op == kMark) {
          // Only a mark reads a value; an unmark's bytes end with the expand byte.
          const ScalarValue value = scalar(in);
          if (t != nullptr) (void)doc.mark(*t, start, end, name, value, expand);
        } else if (t != nullptr) {
          (void)doc.unmark(*t, start, end, name, expand);
        }
        break;
      }
      case kDeleteKey: {
        const ObjId* m = objects.pick(in, ObjType::Map);
        const std::string key = word(in);
        if (m != nullptr) (void)doc.delete_key(*m, key);
        break;
      }
      case kDeleteAt: {
        // One byte chooses a list (even) or a text (odd) to delete from; maps use kDeleteKey
        // instead.
        const ObjType type = in.byte() % 2 == 0 ? ObjType::List : ObjType::Text;
        const ObjId* l = objects.pick(in, type);
        const std::size_t at = position(in, l != nullptr ? doc.length(*l).value_or(0) : 0);
        if (l != nullptr) (void)doc.delete_at(*l, at);
        break;
      }
      case kIncrement: {
        const ObjId* m = objects.pick(in, ObjType::Map);
        const std::string key = word(in);
        // `by` can be kTop or kBottom from kInts, so increments reach the int64 edges.
        const std::int64_t by = integer(in);
        if (m != nullptr) (void)doc.increment(*m, key, by);
        break;
      }
      case kCommit: {
        const std::string message = word(in);
        // An empty message is passed as none, so commits both with and without a message are
        // reached; each commit takes the next timestamp.
        doc.commit(message.empty() ? std::nullopt : std::optional<std::string>(message), time++);
        break;
      }
      // A second fork while one is open does nothing, so there is at most one side replica. main
      // is committed first, so the fork starts from a committed state.
      case kFork:
        if (!side) {
          main.commit(std::nullopt, time++);
          side.emplace(main.fork());
          // A distinct actor keeps the side replica's operations apart from main's, so the merge
          // joins two writers' histories.
          side->set_actor(crdt::ActorId(std::string_view("fuzz-b")));
        }
        break;
      // Both replicas are committed before the merge, so neither brings uncommitted edits into it;
      // a merge with no open fork does nothing.
      case kMerge:
        if (side) {
          side->commit(std::nullopt, time++);
          main.commit(std::nullopt, time++);
          (void)main.merge(*side);
          side.reset();
        }
        break;
      default: break;
    }
  }
  // A fork still open at the end of input is merged exactly as kMerge would merge it.
  if (side) {
    side->commit(std::nullopt, time++);
    main.commit(std::nullopt, time++);
    (void)main.merge(*side);
  }
  // A last commit, so the readers see no pending edits; main is returned whatever the individual
  // edits returned.
  main.commit(std::nullopt, time++);
  return main;
}

// ---- Reading

std::uint64_t offset(ByteReader& in) {
  // Below 250 the byte is the offset itself; 250 to 255 read a raw u64, which reaches offsets far
  // past any text.
  const std::uint8_t b = in.byte();
  if (b < 250) return b;
  return in.u64();
}

// The selector byte is always read. With no view, an empty body or a byte of 255, a word follows
// it; otherwise the byte picks a body block's id modulo the body's length.
std::string block_id(ByteReader& in, const word_processor::DocumentView* view) {
  const std::uint8_t b = in.byte();
  if (view == nullptr || view->body().empty() || b == 255) return word(in);
  return view->body()[b % view->body().size()].id;
}

// With no bytes left, the agent's defaults stand. Otherwise a flags byte and a region byte (modulo
// 3) come first. Bit 0 adds a caret, bit 1 a selection, and bits 2-3, 4-5 and 6-7 each give a
// count of 0 to 3 spans, blocks and search hits; flags 0x15, for example, gives a caret, one span
// and one block.
word_processor::EditorContext context_of(ByteReader& in, const word_processor::DocumentView* view) {
  word_processor::EditorContext c;
  if (in.empty()) return word_processor::with_agent_defaults(view, c);
  const std::uint8_t flags = in.byte();
  c.region = static_cast<folio::model::Region>(in.byte() % 3);
  if (flags & 1) {
    c.caret_block = block_id(in, view);
    c.caret_offset = offset(in);
  }
  if (flags & 2) {
    // Braced initializers evaluate left to right, so the two ids and two offsets are read in the
    // order written, as in the push_back calls below.
    c.selection = word_processor::Selection{block_id(in, view), offset(in), block_id(in, view), offset(in)};
  }
  for (std::size_t n = (flags >> 2) & 3; n > 0; --n) c.spans.push_back({block_id(in, view), offset(in), offset(in)});
  for (std::size_t n = (flags >> 4) & 3; n > 0; --n) c.blocks.push_back(block_id(in, view));
  for (std::size_t n = (flags >> 6) & 3; n > 0; --n)
    c.search_hits.push_back({block_id(in, view), offset(in), offset(in)});
  return c;
}

// A failed invariant aborts, which the fuzzer reports as a crash for this input.
void require(bool holds) {
  if (!holds) std::abort();
}

// Calls each folio reader once over every block, change, comment, style and blob it finds, and
// discards the results, so only crashes and sanitizer reports count. Past the history calls,
// reading stops if the schema does not open.
void read_folio(const crdt::Document& doc) {
  (void)folio::history::versions(doc, "66757a7a2d61");
  (void)folio::history::genesis(doc);
  auto schema = folio::model::open(doc);
  if (!schema) return;
  auto view = folio::model::materialize(doc, *schema);
  for (folio::model::Region r : folio::model::kRegions) {
    for (const std::string& id : folio::model::blocks_in_order(doc, *schema, r)) {
      (void)folio::model::block_text(doc, *schema, r, id);
      for (const std::string& change : folio::model::change_ids(doc, *schema, r, id)) {
        (void)folio::model::change_range(doc, *schema, change);
        (void)folio::model::change_kind(doc, *schema, change);
      }
    }
  }
  // Comments come from the materialized view, so when materialize fails, their ranges and replies
  // are not read.
  if (view) {
    for (const folio::model::Comment& c : view->comments) {
      (void)folio::model::comment_range(doc, *schema, c.id);
      (void)folio::model::comment_reply_ids(doc, *schema, c.id);
    }
  }
  for (const std::string& id : folio::model::style_ids(doc, *schema))
    (void)folio::model::style_is_tombstoned(doc, *schema, id);
  for (const std::string& hash : folio::model::blob_hashes(doc, *schema))
    (void)folio::model::blob_bytes(doc, *schema, hash);
}

// Asks for each body block's neighbours, then each derived list, the display texts and a markdown
// export, and discards all of it; the table grid check is the only invariant here.
void read_word_processor_view(const word_processor::DocumentView& view) {
  using namespace word_processor;
  for (const Block& b : view.body()) {
    (void)block_above(view, Region::Body, b.id);
    (void)block_below(view, Region::Body, b.id);
  }
  (void)list_items(view);
  (void)headings(view);
  (void)toc_lines(view);
  (void)images(view);
  for (const Table& t : tables(view)) {
    // A well-formed table has a cell at every place of its grid: callers index it so.
    if (t.well_formed() && t.rows * t.cols <= 10'000) {
      for (std::int64_t r = 0; r < t.rows; ++r)
        for (std::int64_t c = 0; c < t.cols; ++c) require(t.cell_at(r, c) != nullptr);
    }
  }
  for (const auto& c : view.comments) (void)display_text(c);
  for (const auto& n : view.notes) (void)display_text(n);
  (void)folio::codecs::markdown::MarkdownCodec().export_document(view);
}

// Every fixed word-processor action the directory offers, applied to a replica of its own: an
// applied action leaves a document that still opens.
void apply_offered(crdt::Document& doc, const actions::Resource& resource, std::size_t& budget) {
  for (const actions::ActionSpec& action : resource.actions()) {
    if (budget == 0) return;
    // Only actions with no parameters and no content can be encoded from empty arguments; the
    // others are skipped without spending budget.
    if (!action.params().empty() || action.content_input()) continue;
    auto encoded = action.encoder()(actions::ActionArgs());
    // Actions whose encoding fails, or that belong to another operation type, are skipped too.
    if (!encoded || encoded->operation_type != word_processor::kActionOperationType) continue;
    auto decoded = word_processor::action_from_json(encoded->payload);
    // Whatever the directory encodes, action_from_json must decode; a failed round trip aborts.
    require(decoded.has_value());
    // The budget counts actions tried and is shared through the reference across the whole
    // resource tree, so read_document caps the work at 48 applications per input.
    --budget;
    // Each action runs on its own fork under its own actor, so neither doc nor later actions see
    // its edits.
    crdt::Document copy = doc.fork();
    copy.set_actor(crdt::ActorId(std::string_view("fuzz-c")));
    // An action that does not apply is accepted, but one that applies and commits must leave a
    // document that load_view still opens.
    if (word_processor::apply_word_processor_action(*decoded, copy)) {
      copy.commit(std::nullopt, 0);
      require(word_processor::load_view(copy).has_value());
    }
  }
  // Children are visited depth first, after the resource's own actions, with the same budget.
  for (const actions::Resource& child : resource.children()) apply_offered(doc, child, budget);
}

// ---- The agent's reading

// Words a request is made of: what the offers' labels hold, the separators of clauses (in both
// cases), stop words and quotes, straight and curly. Index 255 is a raw text instead.
constexpr std::string_view kRequestWords[] = {"turn",
                                              "the",
                                              "bullets",
                                              "into",
                                              "a",
                                              "table",
                                              "add",
                                              "figure",
                                              "caption",
                                              "structure",
                                              "rough",
                                              "draft",
                                              "headings",
                                              "heading",
                                              "insert",
                                              "text",
                                              "comment",
                                              "reply",
                                              "resolve",
                                              "delete",
                                              "bold",
                                              "italic",
                                              "link",
                                              "align",
                                              "centre",
                                              "center",
                                              "left",
                                              "right",
                                              "indent",
                                              "outdent",
                                              "list",
                                              "page",
                                              "break",
                                              "image",
                                              "crop",
                                              "rotate",
                                              "flip",
                                              "show",
                                              "revision",
                                              "accept",
                                              "reject",
                                              "change",
                                              "open",
                                              "photos",
                                              "chat",
                                              "post",
                                              "message",
                                              "word",
                                              "processor",
                                              "document",
                                              "section",
                                              "style",
                                              "row",
                                              "column",
                                              "cell",
                                              "and",
                                              "then",
                                              ",",
                                              ", and then",
                                              "and then",
                                              ", then",
                                              ", and",
                                              "AND",
                                              "Then",
                                              "\"",
                                              "\u201c",
                                              "\u201d",
                                              "\"Ship It\"",
                                              "\u201cSHIP it\u201d",
                                              "\"\"",
                                              "\"caf\xc3\xa9 \xc3\x89T\xc3\x89\"",
                                              "please",
                                              "make",
                                              "it",
                                              "Claude:",
                                              "#general",
                                              "TABLE",
                                              "Figure 1",
                                              "\u0130stanbul",
                                              "\xce\xa3\xce\x91\xce\xa3"};

// asking takes its word count modulo one more than this, so a request has 0 to 24 words.
constexpr std::size_t kMaxRequestWords = 24;

// The agent's name: "Claude", or the actor that wrote the document's commits, so that its own
// revisions are in the history; whether the room holds a chat besides; then a request of words.
struct Asking {
  std::string name;
  bool with_chat = false;
  std::string request;
};

// Reads a flags byte, where kNamedAsWriter gives the name "fuzz-a", the actor build writes main's
// commits under, and kWithChat adds the chat. Then a count, then each word as one byte, or as 255
// followed by a raw text. Words are joined with single spaces, and the loop stops early when input
// runs out.
Asking asking(ByteReader& in) {
  Asking a;
  const std::uint8_t how = in.byte();
  a.name = (how & DocumentProgram::kNamedAsWriter) != 0 ? "fuzz-a" : "Claude";
  a.with_chat = (how & DocumentProgram::kWithChat) != 0;
  const std::size_t n = in.byte() % (kMaxRequestWords + 1);
  for (std::size_t i = 0; i < n && !in.empty(); ++i) {
    const std::uint8_t b = in.byte();
    if (i > 0) a.request += ' ';
    a.request += b == kRawWord ? in.text(255) : std::string(kRequestWords[b % std::size(kRequestWords)]);
  }
  return a;
}

// The chat app's document as it seeds it: one workspace with #general, Ann and the agent.
crdt::Document seeded_chat() {
  crdt::Document chat(crdt::ActorId(std::string_view("chat-app")));
  const Json description = Json::parse(R"({
    "workspaces": [{"id": "home", "name": "Home"}],
    "channels": [{"id": "general", "workspace": "home", "name": "general"}],
    "users": [{"id": "u1", "name": "Ann"}, {"id": "u2", "name": "Claude", "agent": true}]})");
  // Seeding from this fixed description must succeed; a failure aborts like any broken invariant.
  require(chat::seed_from_json(chat, description).has_value());
  chat.commit(std::nullopt, 1);
  return chat;
}

// The string arguments of a step, each of which came from the words a request quoted.
void quoted_arguments_of(const Json& arguments, std::vector<std::string>& out) {
  // Only top-level string values count; nested values and non-object arguments add nothing.
  if (!arguments.is_object()) return;
  for (const auto& [name, value] : arguments.items()) {
    if (value.is_string()) out.push_back(value.get<std::string>());
  }
}

// One keyword decision for `request`, as document mode asks for it; every step it returns must
// hold: an invoked operation is in the catalogue, and the words it passes on are the request's
// own, exactly as written (`typed`: the text they were typed in, when the request came from
// the document).
void decide(const agent::SessionSettings& settings, const agent::DecisionMode& mode,
            const ui::permissions::PermissionContext& permissions, const folio::model::DocumentView& view,
            const std::vector<agent::PlanningReplica>& replicas, const agent::RoomCatalogue& catalogue,
            agent::Instruction instruction, std::string_view typed) {
  // The broker list is empty and the clock manual, so no live participant or real time enters the
  // decision.
  const std::vector<collab::ParticipantRecord> broker;
  ManualClock clock;
  agent::PlanningInput input{.settings = settings,
                             .decision_mode = mode,
                             .permissions = permissions,
                             .instruction = instruction,
                             .view = view,
                             .paragraphs = view.body(),
                             .replicas = replicas,
                             .broker_catalogue = broker,
                             .catalogue = catalogue,
                             .clock = clock};
  auto decision = agent::KeywordPlanner().decide(input);
  // The planner must always decide, and give exactly one step per clause that split_clauses finds
  // in the request.
  require(decision.has_value());
  require(decision->steps.size() == agent::split_clauses(instruction.request).size());
  for (const agent::ResolvedStep& step : decision->steps) {
    const auto* invoke = std::get_if<agent::InvokeStep>(&step);
    if (invoke == nullptr) continue;
    // An invoked operation must be an entry of the catalogue the planner was given.
    require(agent::find_entry(catalogue.entries, invoke->operation) != nullptr);
    std::vector<std::string> words;
    quoted_arguments_of(invoke->arguments, words);
    // Each string argument must be a substring of the text as typed, so case and quote characters
    // must come through exactly as written.
    for (const std::string& w : words) require(typed.find(w) != std::string_view::npos);
  }
}

// The catalogue the agent builds in a room holding `doc` (as the watched document when it opens
// under the folio schema, else as another app's when a surface claims it) and its keyword
// decisions: for the document's own instruction, for a fixed request and for the input's.
void read_as_the_agent(crdt::Document& doc, ByteReader& in) {
  // The asking bytes follow the editor context on the same reader.
  const Asking a = asking(in);
  agent::SessionSettings settings;
  settings.app = std::string(agent::kWordProcessorApp);
  settings.name = a.name;
  settings.live = false;
  const agent::DecisionMode mode;
  const ui::permissions::PermissionContext permissions = agent::agent_permissions(settings);

  std::optional<agent::Replica> watched;
  std::map<std::string, agent::Replica, std::less<>> others;
  if (a.with_chat) {
    // Static, so the chat is seeded once per process; each run takes a fork of it, so no run
    // changes it.
    static crdt::Document chat = seeded_chat();
    const agent::Surface* surface = agent::claiming_surface(chat);
    // The chat app's seeded document must be claimed by some surface.
    require(surface != nullptr);
    const std::string key(surface->short_name());
    others.emplace(key, agent::make_replica(chat.fork(), agent::app_actor(settings.name, key), *surface,
                                            collab::Route{std::string(surface->app()), "room", std::nullopt}));
  }
  // A claimed document that opens under the folio schema becomes the watched replica. Otherwise it
  // joins the others under its surface's short name, unless the chat already holds that name.
  if (const agent::Surface* surface = agent::claiming_surface(doc)) {
    if (folio::model::open(doc)) {
      watched = agent::make_replica(doc.fork(), agent::watched_actor(settings.name), *surface,
                                    collab::Route{settings.app, "room", std::nullopt});
    } else if (const std::string key(surface->short_name()); !others.contains(key)) {
      others.emplace(key, agent::make_replica(doc.fork(), agent::app_actor(settings.name, key), *surface,
                                              collab::Route{std::string(surface->app()), "room", std::nullopt}));
    }
  }

  std::vector<agent::RoomDocument> documents = agent::room_documents(watched, others);
  agent::WatchedView watched_view;
  std::shared_ptr<const folio::model::DocumentView> view;
  if (watched) {
    // The whole view is read only for a watched replica; if reading fails, view stays null and the
    // decisions read an empty view instead.
    if (auto read = watched_view.whole(watched->document)) view = std::move(*read);
    // The view is attached to the first room document returned for these replicas.
    if (!documents.empty()) documents.front().view = view.get();
  }
  const agent::RoomCatalogue catalogue = agent::room_catalogue(documents, {}, permissions);
  std::set<std::string, std::less<>> ids;
  // Every catalogue entry id must be unique; inserting the same id a second time aborts.
  for (const agent::CatalogueEntry& entry : catalogue.entries) require(ids.insert(agent::entry_id(entry)).second);
  (void)agent::document_items(catalogue);

  std::vector<agent::PlanningReplica> replicas;
  // The watched replica is flagged true and listed first, with the others after it in map key
  // order.
  if (watched) replicas.push_back(agent::PlanningReplica{&*watched, true});
  for (const auto& [key, replica] : others) replicas.push_back(agent::PlanningReplica{&replica, false});
  const folio::model::DocumentView none;
  const folio::model::DocumentView& read = view ? *view : none;
  if (view) {
    // Decided only when find_instruction finds an instruction for this name in the body; typed is
    // the whole text of that block, which the quoted arguments must come from.
    if (auto instruction = agent::find_instruction(view->body(), settings.name)) {
      const std::string typed = view->body()[instruction->index].text;
      decide(settings, mode, permissions, read, replicas, catalogue, std::move(*instruction), typed);
    }
  }
  const std::string fixed = "turn the bullets into a table";
  // The fixed request and the input's own are each decided as index 0 in block b0, whether or not
  // such a block exists; here typed is the request itself.
  decide(settings, mode, permissions, read, replicas, catalogue, agent::Instruction{0, "b0", fixed}, fixed);
  decide(settings, mode, permissions, read, replicas, catalogue, agent::Instruction{0, "b0", a.request}, a.request);
}

}  // namespace

void read_document(crdt::Document& doc, ByteReader& context_bytes) {
  // The folio readers run on any document, while the view readers and the offered actions run only
  // when a word-processor view loads.
  read_folio(doc);
  auto view = word_processor::load_view(doc);
  const word_processor::DocumentView* v = view ? &*view : nullptr;
  if (v != nullptr) read_word_processor_view(*v);
  // The context is read from the bytes after the program even without a view, in which case every
  // block id in it is a word.
  const word_processor::EditorContext context = context_of(context_bytes, v);
  const actions::Resource root =
      v != nullptr ? word_processor::directory(doc, *v, context) : word_processor::directory(doc, context);
  (void)actions::door::survey(root);
  // At most 48 offered actions are applied per input, which bounds each run.
  std::size_t budget = 48;
  if (v != nullptr) apply_offered(doc, root, budget);
  read_as_the_agent(doc, context_bytes);
}

// The fuzzer's work for one input: the front bytes build the document, and the rest are read as
// context and request.
void document_read_one(std::span<const std::uint8_t> input) {
  ByteReader in(input);
  crdt::Document doc = build(in);
  read_document(doc, in);
}

// ---- Programs

DocumentProgram::DocumentProgram(bool genesis) {
  // The first byte selects the genesis, which build reads as odd or even.
  out_.byte(genesis ? 1 : 0);
  // These starting counts must equal what walk registers after the genesis (or just the root
  // without one), since every index made() hands out counts on from them.
  counts_[0] = genesis ? 8 + 2 * 6 : 1;  // the root and containers, each built-in style and its props
  counts_[1] = genesis ? 4 : 0;
}

// Writes a kWords index for a known word; otherwise writes 255 and the word as length-prefixed raw
// text. These are the two forms word() reads.
void DocumentProgram::key(std::string_view k) {
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    if (kWords[i] == k) {
      out_.byte(static_cast<std::uint8_t>(i));
      return;
    }
  }
  out_.byte(kRawWord).text(k);
}

// Hands out the index the new object will have in Objects, which is right only if the edit
// succeeds in build and the type is still under kMaxObjects names.
std::uint8_t DocumentProgram::made(Type type) { return counts_[static_cast<int>(type)]++; }

DocumentProgram& DocumentProgram::put_str(std::uint8_t map, std::string_view k, std::string_view value) {
  // Same byte layout as build's kPutScalar case: map selector, key, then the kind and its value.
  out_.byte(kPutScalar).byte(map);
  key(k);
  out_.byte(kStr);
  key(value);
  return *this;
}

DocumentProgram& DocumentProgram::put_int(std::uint8_t map, std::string_view k, std::int64_t value) {
  out_.byte(kPutScalar).byte(map);
  key(k);
  // Byte 255 sends integer() down the raw branch, so any int64 round-trips through its u64 bits;
  // -1, for example, is written as eight 0xFF bytes.
  out_.byte(kInt).byte(255).u64(static_cast<std::uint64_t>(value));
  return *this;
}

DocumentProgram& DocumentProgram::put_bool(std::uint8_t map, std::string_view k, bool value) {
  out_.byte(kPutScalar).byte(map);
  key(k);
  // scalar reads the bool as odd or even, so 1 and 0 keep their meaning.
  out_.byte(kBool).byte(value ? 1 : 0);
  return *this;
}

DocumentProgram& DocumentProgram::insert_str(std::uint8_t list, std::uint8_t index, std::string_view value) {
  // The index byte goes through position(), so 255 appends at the end and an index past the length
  // is clamped to it.
  out_.byte(kInsertScalar).byte(list).byte(index).byte(kStr);
  key(value);
  return *this;
}

DocumentProgram& DocumentProgram::splice_text(std::uint8_t text, std::uint8_t at, std::string_view value) {
  // A delete byte of 0 makes this a pure insertion, and an at of 255 places it at the end of the
  // text.
  out_.byte(kSpliceText).byte(text).byte(at).byte(0);
  key(value);
  return *this;
}

DocumentProgram& DocumentProgram::mark_str(std::uint8_t text, std::uint8_t start, std::uint8_t end,
                                           std::string_view name, std::string_view value) {
  // Same order as build's kMark case: text, start, end, name, expand byte, then the value's kind
  // and word.
  out_.byte(kMark).byte(text).byte(start).byte(end);
  key(name);
  out_.byte(static_cast<std::uint8_t>(crdt::ExpandMark::None)).byte(kStr);
  key(value);
  return *this;
}

DocumentProgram& DocumentProgram::commit(std::string_view message) {
  out_.byte(kCommit);
  // key("") writes the index of the empty word, and build then commits with no message.
  key(message);
  return *this;
}

DocumentProgram& DocumentProgram::fork() {
  out_.byte(kFork);
  return *this;
}

DocumentProgram& DocumentProgram::merge() {
  out_.byte(kMerge);
  return *this;
}

std::uint8_t DocumentProgram::put_object(std::uint8_t map, std::string_view k, Type type) {
  // The type byte is read by object_type, and the return value is the name the new map, list or
  // text will get.
  out_.byte(kPutObject).byte(map);
  key(k);
  out_.byte(static_cast<std::uint8_t>(type));
  return made(type);
}

std::uint8_t DocumentProgram::insert_object(std::uint8_t list, std::uint8_t index, Type type) {
  out_.byte(kInsertObject).byte(list).byte(index).byte(static_cast<std::uint8_t>(type));
  return made(type);
}

// Lays out one block: a map inserted into `list` with string id and kind, a text under "text"
// filled only when non-empty, and an empty attrs map. It returns the names of attrs and text so
// callers can add attributes and marks.
DocumentProgram::Block DocumentProgram::block(std::uint8_t list, std::uint8_t index, std::string_view id,
                                              std::string_view kind, std::string_view text) {
  const std::uint8_t map = insert_object(list, index, Type::Map);
  put_str(map, "id", id);
  put_str(map, "kind", kind);
  const std::uint8_t t = put_object(map, "text", Type::Text);
  if (!text.empty()) splice_text(t, 0, text);
  const std::uint8_t attrs = put_object(map, "attrs", Type::Map);
  return Block{attrs, t};
}

std::vector<std::uint8_t> DocumentProgram::finish() {
  // Ends with kStop and nothing after it, so the context takes the agent defaults and asking reads
  // zeros: the name Claude, no chat and an empty request.
  out_.byte(kStop);
  return out_.take();
}

std::vector<std::uint8_t> DocumentProgram::finish(std::span<const std::string_view> request, std::uint8_t room) {
  out_.byte(kStop).byte(0).byte(0);  // an editor context without a caret
  // The room byte is read as asking's flags, and the size as its word count modulo 25.
  out_.byte(room).byte(static_cast<std::uint8_t>(request.size()));
  // Each word is written as raw text, so a multi-word phrase stays one entry and need not appear
  // in kRequestWords.
  for (std::string_view w : request) out_.byte(kRawWord).text(w);
  return out_.take();
}

std::vector<std::vector<std::uint8_t>> document_read_seeds() {
  using P = DocumentProgram;
  std::vector<std::vector<std::uint8_t>> out;
  // What the agent is asked to work on: bullets, an instruction, a table, an image, a heading.
  auto agents_document = [] {
    P p(true);
    std::uint8_t at = 0;
    // `at` counts body positions, so each block is inserted after the one before it.
    const auto title = p.block(P::kBody, at++, "b0", "heading", "Figures");
    p.put_int(title.attrs, "level", 1);
    for (const char* item : {"Name: Ada", "Role: Lead"}) {
      // The first item gets b1 and the second b2, an id the image block below uses again.
      const auto b = p.block(P::kBody, at++, item[0] == 'N' ? "b1" : "b2", "list_item", item);
      p.put_int(b.attrs, "level", 0);
    }
    p.block(P::kBody, at++, "c0", "paragraph", "Claude: turn the bullets into a table");
    for (std::int64_t r = 0; r < 2; ++r) {
      for (std::int64_t c = 0; c < 2; ++c) {
        // All four cells share the id c1, and t0 names both this table and a block further down,
        // so the readers meet repeated ids.
        const auto cell = p.block(P::kBody, at++, "c1", "cell", "1. item");
        p.put_str(cell.attrs, "table", "t0");
        p.put_int(cell.attrs, "row", r);
        p.put_int(cell.attrs, "col", c);
      }
    }
    const auto image = p.block(P::kBody, at++, "b2", "image", "");
    p.put_str(image.attrs, "blob", "b0");
    p.put_int(image.attrs, "crop_left", 4000);
    const auto styled = p.block(P::kBody, at++, "t0", "paragraph", "caf\xc3\xa9 \xf0\x9f\x8e\x89");
    // The link covers positions 0 to 4 and the comment mark 0 to 2 of the same text, so the two
    // marks overlap.
    p.mark_str(styled.text, 0, 4, "link", "https://example.org/a");
    p.mark_str(styled.text, 0, 2, "comment", "c0");
    // A comment record in the comments map, anchored on block t0.
    const std::uint8_t comment = p.put_object(P::kComments, "c0", P::Type::Map);
    p.put_str(comment, "type", "comment");
    p.put_str(comment, "anchor", "t0");
    p.put_str(comment, "author", "Claude: turn the bullets into a table");
    p.commit("Claude: turn the bullets into a table");
    return p;
  };
  // With no bytes after the program, only the document's own instruction and the fixed request
  // carry words to decide on.
  out.push_back(agents_document().finish());
  {
    // The same asked in words of the input; the agent named as the writer of the history, so
    // that its revisions (which quote the request) are its own work and not offered.
    const std::string_view request[] = {"turn the bullets into a table", "AND then", "show revision"};
    // The three raw texts are joined into one request with single spaces between them.
    out.push_back(agents_document().finish(request, P::kNamedAsWriter));
  }
  {
    // Quoted words in capitals, in the document's instruction and in the input's request, in a
    // room with a chat: the words posted are the person's, case and all.
    P p(true);
    p.block(P::kBody, 0, "b0", "paragraph", "Intro");
    p.block(P::kBody, 1, "c0", "paragraph", "CLAUDE: Post \"Ship It\" AND insert a table");
    const std::string_view request[] = {"post", "\u201cCaf\u00e9 \u00c9T\u00c9\u201d", "Then", "save document as",
                                        "\"Ship It\""};
    out.push_back(p.finish(request, P::kWithChat));
  }
  {
    // Cells numbered at the integer limits, and insets near them.
    P p(true);
    const auto cell = p.block(P::kBody, 0, "b0", "cell", "");
    p.put_str(cell.attrs, "table", "t0");
    // Row at the largest int64, beside a cell of the same table at row 0, column 0.
    p.put_int(cell.attrs, "row", std::numeric_limits<std::int64_t>::max());
    p.put_int(cell.attrs, "col", 0);
    const auto other = p.block(P::kBody, 1, "b1", "cell", "");
    p.put_str(other.attrs, "table", "t0");
    p.put_int(other.attrs, "row", 0);
    p.put_int(other.attrs, "col", 0);
    const auto image = p.block(P::kBody, 2, "b2", "image", "");
    // Added together, the two insets pass the largest int64 by 100.
    p.put_int(image.attrs, "crop_left", std::numeric_limits<std::int64_t>::max() - 100);
    p.put_int(image.attrs, "crop_right", 200);
    out.push_back(p.finish());
  }
  {
    // A 1 x 2 grid whose second cell sits at the largest row: not a full grid, whatever the
    // count says (adding a row looked the missing cell up and crashed).
    P p(true);
    const auto first = p.block(P::kBody, 0, "b0", "cell", "");
    p.put_str(first.attrs, "table", "t0");
    p.put_int(first.attrs, "row", 0);
    p.put_int(first.attrs, "col", 0);
    const auto far = p.block(P::kBody, 1, "b1", "cell", "");
    p.put_str(far.attrs, "table", "t0");
    // Two cells claim table t0, at (0, 0) and at the largest row in column 1.
    p.put_int(far.attrs, "row", std::numeric_limits<std::int64_t>::max());
    p.put_int(far.attrs, "col", 1);
    out.push_back(p.finish());
  }
  {
    // Two writers editing one block at once, then merged.
    P p(true);
    const auto b = p.block(P::kBody, 0, "b0", "paragraph", "Claude: make a table");
    // Committed before the fork, so both replicas hold the block.
    p.commit("");
    p.fork();
    p.put_str(b.attrs, "style", "custom");
    // Made on the side replica; an at of 255 puts the text at the end of the block's text.
    p.splice_text(b.text, 255, "1. item");
    p.merge();
    // After the merge this edits main again, writing over the style the side replica set.
    p.put_str(b.attrs, "style", "quote");
    out.push_back(p.finish());
  }
  {
    // A schema written by the program itself, not by the genesis.
    P p(false);
    // Without a genesis only the root is named, so this map becomes map 1.
    const std::uint8_t marker = p.put_object(P::kRoot, "folio", P::Type::Map);
    p.put_str(marker, "schema", "folio");
    p.put_int(marker, "version", 1);
    // These four become lists 0 to 3, so list 0 is body.
    for (const char* list : {"body", "header", "footer", "notes"}) p.put_object(P::kRoot, list, P::Type::List);
    // These six become maps 2 to 7.
    for (const char* map : {"comments", "changes", "bookmarks", "styles", "meta", "blobs"})
      p.put_object(P::kRoot, map, P::Type::Map);
    // List 0 is the body list made above.
    p.block(0, 0, "b0", "paragraph", "Claude: make a table");
    out.push_back(p.finish());
  }
  return out;
}

}  // namespace quern::fuzz
