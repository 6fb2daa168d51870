/*
 * Finds or creates the fixed top-level layout of a folio document: a marker map that names the
 * schema, version and document id, three region lists, a notes list, and maps for comments,
 * changes, bookmarks, styles, metadata and blobs. open checks the marker and resolves each
 * container into a Schema of object ids. create_schema writes that layout, with built-in styles,
 * into an empty document as one committed transaction. new_document makes a fresh document for an
 * actor and stamps the genesis with the current time.
 */
#include "runtime/folio/schema.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/util/uuid.h"

namespace quern::folio::model {

using crdt::ObjId;
using crdt::ObjType;
using crdt::ScalarValue;

// A linear search of the built-in list.
bool is_builtin_style(std::string_view id) {
  return std::find(kBuiltinStyles.begin(), kBuiltinStyles.end(), id) != kBuiltinStyles.end();
}

// Values outside the enum fall back to "Body".
std::string_view to_string(Region region) {
  switch (region) {
    case Region::Body: return "Body";
    case Region::Header: return "Header";
    case Region::Footer: return "Footer";
  }
  return "Body";
}

// Case-sensitive match against the names to_string produces.
std::optional<Region> parse_region(std::string_view text) {
  for (Region r : kRegions)
    if (to_string(r) == text) return r;
  return std::nullopt;
}

namespace {

std::string quoted_key(std::string_view key) { return "\"" + std::string(key) + "\""; }

using Entries = std::vector<std::pair<std::string, crdt::Value>>;

const crdt::Value* find_entry(const Entries& entries, std::string_view key) {
  // The binary search needs entries sorted by ascending key, the order the document returns them
  // in.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& e, std::string_view k) { return std::string_view(e.first) < k; });
  return it != entries.end() && it->first == key ? &it->second : nullptr;
}

// The container under `key` of the root map, read from the root's entries.
Result<ObjId> container(const Entries& root, std::string_view key, ObjType type) {
  // Errors quote the key and name the expected type, or the type actually found.
  const crdt::Value* value = find_entry(root, key);
  if (!value) return fail("the document has no " + quoted_key(key) + " " + std::string(crdt::to_string(type)));
  const crdt::ObjectValue* obj = value->object();
  if (!obj || obj->type != type)
    return fail(quoted_key(key) + " is a " + (obj ? std::string(crdt::to_string(obj->type)) : std::string("scalar")) +
                ", not a " + std::string(crdt::to_string(type)));
  return obj->id;
}

struct StyleSeed {
  // Views into string literals, which outlive every seed.
  std::string_view id;
  std::vector<std::pair<std::string_view, ScalarValue>> props;
};

std::vector<StyleSeed> builtin_style_seeds() {
  return {
      {"body", {{"name", "Body"}, {"font", "serif"}, {"size", 11.0}}},
      {"heading1", {{"name", "Heading 1"}, {"font", "sans"}, {"size", 24.0}, {"bold", true}}},
      {"heading2", {{"name", "Heading 2"}, {"font", "sans"}, {"size", 18.0}, {"bold", true}}},
      {"heading3", {{"name", "Heading 3"}, {"font", "sans"}, {"size", 14.0}, {"bold", true}}},
      {"list", {{"name", "List"}, {"indent", 18.0}}},
      {"quote", {{"name", "Quote"}, {"italic", true}, {"indent", 24.0}}},
  };
}

// Writes the marker first, then the containers, then the seeded styles. Region slots 0, 1 and 2
// hold Body, Header and Footer. A failed put returns at once and leaves its earlier writes pending
// for the caller to roll back.
Result<Schema> write_genesis(crdt::Document& doc) {
  Schema s;
  // A fresh random id for each document created.
  s.document_id = Uuid::new_v4().to_string();
  s.marker = QUERN_TRY(doc.put_object(ObjId::root(), keys::kMarker, ObjType::Map));
  QUERN_TRY(doc.put(s.marker, keys::kMarkerSchema, keys::kSchemaName));
  QUERN_TRY(doc.put(s.marker, keys::kMarkerVersion, kSchemaVersion));
  QUERN_TRY(doc.put(s.marker, keys::kMarkerDocument, s.document_id));
  s.regions[0] = QUERN_TRY(doc.put_object(ObjId::root(), keys::kBody, ObjType::List));
  s.regions[1] = QUERN_TRY(doc.put_object(ObjId::root(), keys::kHeader, ObjType::List));
  s.regions[2] = QUERN_TRY(doc.put_object(ObjId::root(), keys::kFooter, ObjType::List));
  s.notes = QUERN_TRY(doc.put_object(ObjId::root(), keys::kNotes, ObjType::List));
  s.comments = QUERN_TRY(doc.put_object(ObjId::root(), keys::kComments, ObjType::Map));
  s.changes = QUERN_TRY(doc.put_object(ObjId::root(), keys::kChanges, ObjType::Map));
  s.bookmarks = QUERN_TRY(doc.put_object(ObjId::root(), keys::kBookmarks, ObjType::Map));
  s.styles = QUERN_TRY(doc.put_object(ObjId::root(), keys::kStyles, ObjType::Map));
  s.meta = QUERN_TRY(doc.put_object(ObjId::root(), keys::kMeta, ObjType::Map));
  s.blobs = QUERN_TRY(doc.put_object(ObjId::root(), keys::kBlobs, ObjType::Map));
  for (const StyleSeed& seed : builtin_style_seeds()) {
    const ObjId style = QUERN_TRY(doc.put_object(s.styles, seed.id, ObjType::Map));
    const ObjId props = QUERN_TRY(doc.put_object(style, keys::kProps, ObjType::Map));
    for (const auto& [key, value] : seed.props) QUERN_TRY(doc.put(props, key, value));
  }
  return s;
}

}  // namespace

// The version must be an integer of at least 1 and at most options.max_version; with max_version
// 2, a document at version 3 is refused. The document id is optional and keeps its default when
// absent. Every container must exist with the right type, or the first one that fails produces the
// error.
Result<Schema> open(const crdt::Document& doc, const OpenOptions& options) {
  // One pass over the root map and one over the marker: this runs before every edit.
  const Entries root = QUERN_TRY(doc.entries(ObjId::root()));
  const crdt::Value* marker_value = find_entry(root, keys::kMarker);
  if (!marker_value) return fail("the document has no " + quoted_key(keys::kMarker) + " schema marker");
  const crdt::ObjectValue* marker = marker_value->object();
  if (!marker || marker->type != ObjType::Map)
    return fail("the " + quoted_key(keys::kMarker) + " schema marker is not a map");
  Schema s;
  s.marker = marker->id;
  const Entries fields = QUERN_TRY(doc.entries(s.marker));
  const crdt::Value* name = find_entry(fields, keys::kMarkerSchema);
  const std::string* name_str = name && name->scalar() ? name->scalar()->as_str() : nullptr;
  if (!name_str || *name_str != keys::kSchemaName) return fail("the schema marker does not name the folio schema");
  const crdt::Value* version = find_entry(fields, keys::kMarkerVersion);
  const std::int64_t* v = version && version->scalar() ? version->scalar()->as_int() : nullptr;
  if (!v || *v < 1) return fail("the schema marker carries no valid version");
  if (*v > options.max_version)
    return fail("the document uses schema version " + std::to_string(*v) + ", newer than version " +
                std::to_string(options.max_version) + " that this library reads");
  s.version = *v;
  if (const crdt::Value* id = find_entry(fields, keys::kMarkerDocument); id && id->scalar() && id->scalar()->as_str())
    s.document_id = *id->scalar()->as_str();
  s.regions[0] = QUERN_TRY(container(root, keys::kBody, ObjType::List));
  s.regions[1] = QUERN_TRY(container(root, keys::kHeader, ObjType::List));
  s.regions[2] = QUERN_TRY(container(root, keys::kFooter, ObjType::List));
  s.notes = QUERN_TRY(container(root, keys::kNotes, ObjType::List));
  s.comments = QUERN_TRY(container(root, keys::kComments, ObjType::Map));
  s.changes = QUERN_TRY(container(root, keys::kChanges, ObjType::Map));
  s.bookmarks = QUERN_TRY(container(root, keys::kBookmarks, ObjType::Map));
  s.styles = QUERN_TRY(container(root, keys::kStyles, ObjType::Map));
  s.meta = QUERN_TRY(container(root, keys::kMeta, ObjType::Map));
  s.blobs = QUERN_TRY(container(root, keys::kBlobs, ObjType::Map));
  return s;
}

// Refuses when a transaction is open or when the root map already has any key. If writing fails,
// rollback discards the partial genesis. On success the whole genesis is committed as one change
// with kGenesisMessage and time_ms.
Result<Schema> create_schema(crdt::Document& doc, std::int64_t time_ms) {
  if (doc.pending_ops() != 0) return fail("the document has an open transaction; commit or roll it back first");
  if (QUERN_TRY(doc.length(ObjId::root())) != 0) return fail("the document already holds data");
  auto s = write_genesis(doc);
  if (!s) {
    doc.rollback();
    return fail(std::move(s).error().with_context("write the folio schema"));
  }
  doc.commit(std::string(kGenesisMessage), time_ms);
  return s;
}

// The genesis time is system clock milliseconds since the Unix epoch. A failure to create the
// schema becomes the returned error.
Result<crdt::Document> new_document(crdt::ActorId actor) {
  crdt::Document doc(std::move(actor));
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  QUERN_TRY(create_schema(doc, now));
  return doc;
}

}  // namespace quern::folio::model
