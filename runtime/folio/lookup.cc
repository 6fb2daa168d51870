/*
 * Answers single queries against a CRDT document laid out by a Schema: block ids and texts per
 * region, tracked-change ids and ranges, comment anchors and replies, styles, blobs and metadata.
 * Each query reads the document directly through the reader helpers instead of building a whole
 * view. Entries flagged with a tombstone count as absent. Overloads without a Region read the Body
 * region. Change and comment positions come from named marks on a block's text object, whose
 * string value carries the id being marked.
 */
#include "runtime/folio/lookup.h"

#include <algorithm>
#include <unordered_set>

#include "runtime/folio/reader.h"
#include "runtime/util/sha256.h"

namespace quern::folio::model {

using crdt::ObjId;
using crdt::ObjType;
using detail::get_obj;
using detail::get_str;

namespace {

// Yields the map entry under `id` in `map` only when `id` is non-empty, the entry exists, it is a
// map, and it is not tombstoned.
std::optional<ObjId> live_entry(const crdt::Document& doc, const ObjId& map, std::string_view id) {
  if (id.empty()) return std::nullopt;
  auto obj = get_obj(doc, map, id, ObjType::Map);
  if (!obj || detail::is_tombstoned(doc, *obj)) return std::nullopt;
  return obj;
}

// Nullopt when the block has no kText entry or that entry is not a Text object.
std::optional<ObjId> text_of(const crdt::Document& doc, const ObjId& block) {
  return get_obj(doc, block, keys::kText, ObjType::Text);
}

// An empty list covers both a block without text and a failed marks read, so callers cannot tell
// the two apart.
std::vector<crdt::MarkSpan> marks_of(const crdt::Document& doc, const ObjId& block) {
  auto text = text_of(doc, block);
  if (!text) return {};
  return doc.marks(*text).value_or(std::vector<crdt::MarkSpan>{});
}

// A change mark's whole string value is one change id and is compared directly, unlike comment
// marks, which are split into several ids with names_id.
bool is_change_mark(const crdt::MarkSpan& m) {
  return (m.name == keys::kInsertionMark || m.name == keys::kDeletionMark) && m.value.as_str();
}

}  // namespace

std::vector<std::string> blocks_in_order(const crdt::Document& doc, const Schema& s) {
  return blocks_in_order(doc, s, Region::Body);
}

// Ids come in list order. Non-map elements, tombstoned blocks and blocks without a string id are
// skipped. The result is empty if the region list cannot be read.
std::vector<std::string> blocks_in_order(const crdt::Document& doc, const Schema& s, Region region) {
  std::vector<std::string> ids;
  auto values = doc.values(s.region(region));
  if (!values) return ids;
  ids.reserve(values->size());
  for (const crdt::Value& v : *values) {
    const crdt::ObjectValue* obj = v.object();
    if (!obj || obj->type != ObjType::Map || detail::is_tombstoned(doc, obj->id)) continue;
    if (auto id = get_str(doc, obj->id, keys::kId)) ids.push_back(std::move(*id));
  }
  return ids;
}

std::optional<std::string> block_text(const crdt::Document& doc, const Schema& s, std::string_view id) {
  return block_text(doc, s, Region::Body, id);
}

// Nullopt means no live block has this id. An existing block with no text object, or whose text
// cannot be read, yields an empty string instead.
std::optional<std::string> block_text(const crdt::Document& doc, const Schema& s, Region region, std::string_view id) {
  auto found = detail::find_block(doc, s.region(region), id);
  if (!found) return std::nullopt;
  auto text = text_of(doc, found->obj);
  if (!text) return std::string();
  return doc.text(*text).value_or("");
}

std::optional<ObjId> block_obj(const crdt::Document& doc, const Schema& s, std::string_view id) {
  return block_obj(doc, s, Region::Body, id);
}

std::optional<ObjId> block_obj(const crdt::Document& doc, const Schema& s, Region region, std::string_view id) {
  auto found = detail::find_block(doc, s.region(region), id);
  if (!found) return std::nullopt;
  return found->obj;
}

// The document is not consulted; the container id comes straight from the schema.
ObjId region_obj(const crdt::Document&, const Schema& s, Region region) { return s.region(region); }

std::vector<std::string> change_ids(const crdt::Document& doc, const Schema& s, std::string_view block) {
  return change_ids(doc, s, Region::Body, block);
}

// Ids are listed once each, in the order their first span appears. Ids whose entry in the changes
// map is missing or tombstoned are dropped. The duplicate check is a linear scan of the ids found
// so far.
std::vector<std::string> change_ids(const crdt::Document& doc, const Schema& s, Region region, std::string_view block) {
  std::vector<std::string> ids;
  auto found = detail::find_block(doc, s.region(region), block);
  if (!found) return ids;
  for (const crdt::MarkSpan& m : marks_of(doc, found->obj)) {
    if (!is_change_mark(m)) continue;
    const std::string& id = *m.value.as_str();
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    if (live_entry(doc, s.changes, id)) ids.push_back(id);
  }
  return ids;
}

// Scans every region, and every live block with an id, in order. A span that starts where the
// previous range of the same change in the same block ends extends that range: spans [3,5) and
// [5,9) become one range [3,9), while [3,5) and [6,9) stay two. Only the last range is checked, so
// merging follows the order of the marks. The result is empty when the change entry is not live.
std::vector<TextRange> change_range(const crdt::Document& doc, const Schema& s, std::string_view change) {
  std::vector<TextRange> ranges;
  if (!live_entry(doc, s.changes, change)) return ranges;
  for (Region r : kRegions) {
    auto values = doc.values(s.region(r));
    if (!values) continue;
    for (const crdt::Value& v : *values) {
      const crdt::ObjectValue* obj = v.object();
      if (!obj || obj->type != ObjType::Map || detail::is_tombstoned(doc, obj->id)) continue;
      auto id = get_str(doc, obj->id, keys::kId);
      if (!id) continue;
      for (const crdt::MarkSpan& m : marks_of(doc, obj->id)) {
        if (!is_change_mark(m) || *m.value.as_str() != change) continue;
        if (!ranges.empty() && ranges.back().region == r && ranges.back().block == *id && ranges.back().end == m.start)
          ranges.back().end = m.end;
        else
          ranges.push_back(TextRange{r, *id, m.start, m.end});
      }
    }
  }
  return ranges;
}

// A kind string that matches neither constant, or a missing kind, gives nullopt.
std::optional<ChangeKind> change_kind(const crdt::Document& doc, const Schema& s, std::string_view change) {
  auto obj = live_entry(doc, s.changes, change);
  if (!obj) return std::nullopt;
  const auto kind = get_str(doc, *obj, keys::kKind);
  if (kind == keys::kInsertion) return ChangeKind::Insertion;
  if (kind == keys::kDeletion) return ChangeKind::Deletion;
  return std::nullopt;
}

// The comments map also holds replies, so only entries typed as comments qualify. The anchor is
// looked up in the Body region only. The result is the hull of all spans naming this comment:
// spans [2,4) and [10,12) give [2,12), gap included. Nullopt if no span names the comment.
std::optional<TextRange> comment_range(const crdt::Document& doc, const Schema& s, std::string_view comment) {
  auto obj = live_entry(doc, s.comments, comment);
  if (!obj || get_str(doc, *obj, keys::kType) != keys::kTypeComment) return std::nullopt;
  auto anchor = get_str(doc, *obj, keys::kAnchor);
  if (!anchor) return std::nullopt;
  auto found = detail::find_block(doc, s.region(Region::Body), *anchor);
  if (!found) return std::nullopt;
  std::optional<TextRange> range;
  for (const crdt::MarkSpan& m : marks_of(doc, found->obj)) {
    if (m.name != keys::kCommentMark || !m.value.as_str() || !detail::names_id(*m.value.as_str(), comment)) continue;
    if (!range) range = TextRange{Region::Body, *anchor, m.start, m.end};
    range->start = std::min(range->start, m.start);
    range->end = std::max(range->end, m.end);
  }
  return range;
}

// The replies list holds string ids. Non-strings and repeated ids are skipped. Each id must name a
// live entry in the comments map that is typed as a reply.
std::vector<std::string> comment_reply_ids(const crdt::Document& doc, const Schema& s, std::string_view comment) {
  std::vector<std::string> ids;
  auto obj = live_entry(doc, s.comments, comment);
  if (!obj || get_str(doc, *obj, keys::kType) != keys::kTypeComment) return ids;
  auto list = get_obj(doc, *obj, keys::kReplies, ObjType::List);
  if (!list) return ids;
  std::unordered_set<std::string> seen;
  const std::size_t n = doc.length(*list).value_or(0);
  for (std::size_t i = 0; i < n; ++i) {
    auto v = doc.get(*list, i);
    if (!v || !*v || !(*v)->scalar() || !(*v)->scalar()->as_str()) continue;
    const std::string& id = *(*v)->scalar()->as_str();
    if (!seen.insert(id).second) continue;
    auto reply = live_entry(doc, s.comments, id);
    if (reply && get_str(doc, *reply, keys::kType) == keys::kTypeReply) ids.push_back(id);
  }
  return ids;
}

// Lists every key whose value is a map, tombstoned styles included; style_is_tombstoned tells them
// apart.
std::vector<std::string> style_ids(const crdt::Document& doc, const Schema& s) {
  std::vector<std::string> ids;
  for (std::string& id : doc.keys(s.styles).value_or(std::vector<std::string>{}))
    if (get_obj(doc, s.styles, id, ObjType::Map)) ids.push_back(std::move(id));
  return ids;
}

// False both for a live style and for an id with no style map.
bool style_is_tombstoned(const crdt::Document& doc, const Schema& s, std::string_view id) {
  auto obj = get_obj(doc, s.styles, id, ObjType::Map);
  return obj && detail::is_tombstoned(doc, *obj);
}

// Blobs are keyed by the hex SHA-256 of their bytes. The digest is recomputed and compared as an
// exact string with the key, so a key that differs from to_hex's output in any character, letter
// case included, is rejected.
std::optional<crdt::Bytes> blob_bytes(const crdt::Document& doc, const Schema& s, std::string_view hash) {
  auto obj = get_obj(doc, s.blobs, hash, ObjType::Map);
  if (!obj) return std::nullopt;
  auto v = doc.get(*obj, keys::kBytes);
  if (!v || !*v || !(*v)->scalar() || !(*v)->scalar()->as_bytes()) return std::nullopt;
  const crdt::Bytes& bytes = *(*v)->scalar()->as_bytes();
  // An entry whose bytes do not hash to its key is damaged (or forged by a peer): not content.
  if (to_hex(sha256(std::span<const std::uint8_t>(bytes))) != hash) return std::nullopt;
  return bytes;
}

// Keys are returned as stored, with no check that their bytes exist or match.
std::vector<std::string> blob_hashes(const crdt::Document& doc, const Schema& s) {
  return doc.keys(s.blobs).value_or(std::vector<std::string>{});
}

// Nullopt when the key is missing or its value is not a string.
std::optional<std::string> meta_str(const crdt::Document& doc, const Schema& s, std::string_view key) {
  return get_str(doc, s.meta, key);
}

}  // namespace quern::folio::model
