/*
 * Builds the catalogue of actions the agent may plan against. Local entries come from surveying
 * the first document of each app. Each app in the surface table whose document surveyed no actions
 * also gets a synthetic "open" offer. Broker entries are translated from admitted participant
 * records. Every offer passes `permitted`, which derives a scope from the offer and checks the
 * level its required role needs. `planning_catalogue` merges the two lists, and `room_catalogue`
 * also keeps the surveyed directories, so that carrying out and `document_items` can reuse the
 * same survey instead of reading the documents again.
 */
#include "apps/agent/src/catalogue/catalogue.h"

#include <algorithm>
#include <set>
#include <utility>

#include "apps/agent/src/surfaces/surface_table.h"
#include "runtime/actions/door.h"

namespace quern::agent {
namespace {

namespace perm = ui::permissions;

// The action name of every synthetic offer, and the only one `open_target` and so the app
// permission scope recognise.
constexpr std::string_view kOpenAction = "open";
constexpr std::string_view kAppsKind = "applications.app";

// Appends the entries of `directory` that the filter lets through.
void add_surveyed(std::vector<CatalogueEntry>& out, const actions::Directory& directory, std::string_view app,
                  const perm::PermissionContext& permissions) {
  // The surveyed offers are a temporary that the range-for keeps alive, so each one can be moved
  // into its entry. Every entry is tagged with the app's short name, which carrying out later uses
  // to find the replica to edit.
  for (ActionOffer& offer : actions::door::survey(directory)) {
    if (!permitted(permissions, offer)) continue;
    out.push_back(CatalogueEntry{CatalogueSource::local(), std::string(app), std::move(offer)});
  }
}

// For a surface short-named "sheet" this yields resource id "sheet.app" with action "open".
// `open_target` maps that back to "sheet", so the permission check is made against the app scope,
// at the Write level.
ActionOffer synthetic_open(const Surface& surface, bool takes_content) {
  const std::string label(surface.label());
  ActionOffer offer;
  offer.resource_id = std::string(surface.short_name()) + ".app";
  offer.action_name = std::string(kOpenAction);
  offer.resource_kind = std::string(kAppsKind);
  offer.resource_label = label;
  offer.action_label = "open " + label;
  offer.resource_note = label +
                        " is not open in this room, so none of what it can do is here to be named yet. Opening it is "
                        "what puts its own operations on this list.";
  offer.confirmation = actions::Confirmation::none();
  offer.execution = actions::Execution::immediate();
  offer.result = actions::ActionResult::none();
  offer.reversible = false;
  offer.retry = actions::Retry::AtMostOnce;
  offer.risk = actions::Risk::Low;
  offer.required_role = actions::Role::Write;
  // One surveyed document that denotes content turns this on for every synthetic offer. The flag
  // marks the argument as consuming content a previous step produced.
  if (takes_content) {
    offer.content_input = actions::ContentInput{"content", "The content to open it onto", true};
  }
  return offer;
}

// A JSON text from the wire; one that does not parse is kept as the text itself, which no
// schema check accepts, so a broken schema never lets an argument through unchecked.
Json wire_json(const std::string& text) {
  auto parsed = parse_json(text);
  return parsed ? std::move(*parsed) : Json(text);
}

// A known name wins. Otherwise a string of one to three decimal digits is read as a code, for
// example "12" becomes code 12; the size bound keeps `stoull` far from overflow. Anything else,
// including "" or "1234", reads as Text.
actions::ParamType wire_param_type(const std::string& name) {
  if (auto type = actions::param_type_from_name(name)) return *type;
  if (!name.empty() && name.size() < 4 && name.find_first_not_of("0123456789") == std::string::npos) {
    if (auto type = actions::param_type_from_code(std::stoull(name))) return *type;
  }
  return actions::ParamType::Text;
}

// Pre-order flattening: the item is pushed before any recursion, so a parent always precedes its
// children. Every child, including those counted as facts, also becomes an item of its own.
void add_items(std::vector<DocumentItem>& out, const actions::Resource& resource) {
  DocumentItem item{resource.id(), resource.kind(), resource.label(), {}};
  for (const actions::Resource& child : resource.children()) {
    if (child.actions().empty()) item.facts.push_back(child.label());
  }
  out.push_back(std::move(item));
  for (const actions::Resource& child : resource.children()) add_items(out, child);
}

}  // namespace

namespace {

// Whether no document before this one is of the same app. Only the first document of an app is
// surveyed: the room can hold a second one of the watched document's app (another record), and
// its directory would repeat every operation id of the watched one's. The agent acts on the
// document it watches; the other is not addressed to it, and an entry of it would be carried out
// on the watched document anyway, since carrying out finds a replica by its app.
bool first_of_its_app(std::span<const RoomDocument> before, const Surface& surface) {
  // Documents without a surface are skipped, so they never shadow a later document of the same
  // app.
  return std::none_of(before.begin(), before.end(), [&](const RoomDocument& d) {
    return d.surface != nullptr && d.surface->short_name() == surface.short_name();
  });
}

}  // namespace

// The entries point at the surface and document inside `watched` and `others`, so they stay valid
// only while those containers are left unchanged. Context and view are left empty for the caller
// to fill.
std::vector<RoomDocument> room_documents(const std::optional<Replica>& watched,
                                         const std::map<std::string, Replica, std::less<>>& others) {
  std::vector<RoomDocument> out;
  auto add = [&](const Replica& replica) {
    // A replica with no surface is dropped entirely.
    if (replica.surface != nullptr && first_of_its_app(out, *replica.surface)) {
      out.push_back(RoomDocument{replica.surface, &replica.document, {}});
    }
  };
  if (watched) add(*watched);
  for (const auto& [key, replica] : others) add(replica);
  return out;
}

namespace {

// The local entries; with `directories`, the directories they were surveyed from too.
std::vector<CatalogueEntry> local_entries(std::span<const RoomDocument> documents,
                                          const perm::PermissionContext& permissions,
                                          std::vector<SurveyedDirectory>* directories) {
  std::vector<CatalogueEntry> out;
  // Short names of apps whose document surveyed a non-empty directory; these get no synthetic
  // "open" entry.
  std::set<std::string_view> open;
  bool denotes_content = false;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const RoomDocument& doc = documents[i];
    if (doc.surface == nullptr || doc.document == nullptr) continue;
    // Checked again here because the caller's span need not come from `room_documents`.
    if (!first_of_its_app(documents.first(i), *doc.surface)) continue;
    DocumentSurvey survey = doc.surface->survey(*doc.document, doc.context, doc.view);
    // An app whose document surveyed an empty directory still counts as not open and keeps its
    // synthetic entry.
    if (!survey.directory.empty()) open.insert(doc.surface->short_name());
    if (survey.content) denotes_content = true;
    add_surveyed(out, survey.directory, doc.surface->short_name(), permissions);
    // The move must follow `add_surveyed`, which reads the directory's offers first.
    if (directories != nullptr) directories->push_back(SurveyedDirectory{doc.document, std::move(survey.directory)});
  }
  for (const Surface* surface : surface_table()) {
    if (open.contains(surface->short_name())) continue;
    ActionOffer offer = synthetic_open(*surface, denotes_content);
    if (!permitted(permissions, offer)) continue;
    out.push_back(CatalogueEntry{CatalogueSource::local(), std::string(surface->short_name()), std::move(offer)});
  }
  return out;
}

}  // namespace

// Passing nullptr means the surveyed directories are discarded.
std::vector<CatalogueEntry> build_local_entries(std::span<const RoomDocument> documents,
                                                const perm::PermissionContext& permissions) {
  return local_entries(documents, permissions, nullptr);
}

// A variant alternative that none of the branches matches leaves the offer's own default for that
// field.
ActionOffer offer_from_broker(const collab::BrokerOffer& b) {
  ActionOffer offer;
  offer.resource_id = b.resource_id;
  offer.action_name = b.action_name;
  offer.resource_kind = b.resource_kind;
  offer.resource_label = b.resource_label;
  offer.action_label = b.action_label;
  if (const auto* u = std::get_if<collab::Unavailable>(&b.availability)) {
    offer.availability = actions::Availability::unavailable(u->reason, u->detail);
  }
  if (std::holds_alternative<collab::Confirm>(b.confirmation)) {
    offer.confirmation = actions::Confirmation::confirm();
  } else if (const auto* p = std::get_if<collab::Phrase>(&b.confirmation)) {
    offer.confirmation = actions::Confirmation::with_phrase(p->phrase);
  }
  if (const auto* bg = std::get_if<collab::Background>(&b.execution)) {
    offer.execution = actions::Execution::background(bg->cancellable);
  } else if (const auto* st = std::get_if<collab::Streaming>(&b.execution)) {
    offer.execution = actions::Execution::streaming(st->cancellable, wire_json(st->item_schema));
  }
  if (const auto* r = std::get_if<collab::ResourceResult>(&b.result)) {
    offer.result = actions::ActionResult::resource(r->resource_kind);
  } else if (std::holds_alternative<collab::JobResult>(b.result)) {
    offer.result = actions::ActionResult::job();
  } else if (const auto* j = std::get_if<collab::JsonResult>(&b.result)) {
    offer.result = actions::ActionResult::json(wire_json(j->schema));
  }
  offer.reversible = b.reversible;
  offer.retry = b.retry;
  offer.risk = b.risk;
  offer.required_role = b.required_role;
  for (const collab::Parameter& p : b.parameters) {
    actions::ActionParam param =
        actions::ActionParam::of_type(p.name, wire_param_type(p.type), p.required, p.description);
    param.choices = p.choices;
    if (p.constraints) param.constraints = wire_json(*p.constraints);
    offer.parameters.push_back(std::move(param));
  }
  offer.resource_note = b.resource_note;
  // A content input of any other type is dropped, and the offer then takes no content argument.
  if (b.content_input && b.content_input->type == "text") {
    offer.content_input = actions::ContentInput{b.content_input->name, b.content_input->description,
                                                b.content_input->consumes_produced_content};
  }
  return offer;
}

std::vector<CatalogueEntry> broker_entries(std::span<const collab::ParticipantRecord> records,
                                           const perm::PermissionContext& permissions) {
  std::vector<CatalogueEntry> out;
  for (const collab::ParticipantRecord& record : records) {
    if (!record.admitted) continue;
    for (const collab::BrokerOffer& b : record.offers) {
      ActionOffer offer = offer_from_broker(b);
      if (!permitted(permissions, offer)) continue;
      out.push_back(CatalogueEntry{CatalogueSource::broker(record.participant), record.app, std::move(offer)});
    }
  }
  return out;
}

// Example: a broker entry for resource "p1", action "delete", from participant 7 has id
// "broker:7:p1#delete". The local entry "p1#delete" is still dropped because its resource and
// action pair matches, even though its id differs.
std::vector<CatalogueEntry> planning_catalogue(std::vector<CatalogueEntry> broker,
                                               std::span<const CatalogueEntry> local) {
  std::set<std::pair<std::string, std::string>> keys;
  // The keys are taken before the loop below moves the broker entries out.
  for (const CatalogueEntry& e : broker) keys.emplace(e.offer.resource_id, e.offer.action_name);
  std::vector<CatalogueEntry> out;
  out.reserve(broker.size() + local.size());
  // An id names one entry: a second one under it could never be looked up, and would tie with
  // the first for every request that names it.
  std::set<std::string, std::less<>> ids;
  for (CatalogueEntry& e : broker) {
    // The id is computed before the move, so it always reads the intact entry.
    if (ids.insert(entry_id(e)).second) out.push_back(std::move(e));
  }
  for (const CatalogueEntry& e : local) {
    if (keys.contains({e.offer.resource_id, e.offer.action_name})) continue;
    if (ids.insert(entry_id(e)).second) out.push_back(e);
  }
  return out;
}

RoomCatalogue room_catalogue(std::span<const RoomDocument> documents,
                             std::span<const collab::ParticipantRecord> records,
                             const perm::PermissionContext& permissions) {
  RoomCatalogue out;
  // Local entries are built first, filling the directories in document order. Only the permitted
  // ones then compete with the broker entries.
  const std::vector<CatalogueEntry> local = local_entries(documents, permissions, &out.directories);
  out.entries = planning_catalogue(broker_entries(records, permissions), local);
  return out;
}

// Matched by address, so only the very document object that was surveyed matches, not another one
// with equal content.
const actions::Directory* surveyed_directory(const RoomCatalogue& catalogue, const crdt::Document& document) {
  for (const SurveyedDirectory& d : catalogue.directories) {
    if (d.document == &document) return &d.directory;
  }
  return nullptr;
}

// Example: participant 42, resource "p3", action "edit" gives "broker:42:p3#edit"; the same offer
// held locally is just "p3#edit".
std::string entry_id(const CatalogueEntry& entry) {
  if (entry.source.is_broker()) {
    return "broker:" + std::to_string(entry.source.participant) + ":" + entry.offer.operation_id();
  }
  return entry.offer.operation_id();
}

// A linear scan that recomputes each id, so the first entry wins when ids repeat.
const CatalogueEntry* find_entry(std::span<const CatalogueEntry> entries, std::string_view id) {
  for (const CatalogueEntry& e : entries) {
    if (entry_id(e) == id) return &e;
  }
  return nullptr;
}

// "app.sheet" and "sheet.app" both give "sheet". "app.app" gives "app" through the first test.
// "a.b.app" splits into "a" and "b.app", which matches neither form, so it gives nothing.
std::optional<std::string> open_target(const ActionOffer& offer) {
  if (offer.action_name != kOpenAction) return std::nullopt;
  const std::string_view id = offer.resource_id;
  const std::size_t dot = id.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = id.substr(0, dot);
  const std::string_view tail = id.substr(dot + 1);
  if (head == "app" && !tail.empty()) return std::string(tail);
  if (tail == "app" && !head.empty()) return std::string(head);
  return std::nullopt;
}

// A kind "word.paragraph" gives scope kind "word". A kind with no "." is used whole, since `find`
// returns npos and `substr` then takes everything.
perm::Scope permission_scope(const ActionOffer& offer) {
  if (auto target = open_target(offer)) return perm::AppScope{std::move(*target)};
  const std::string_view kind = offer.resource_kind;
  return perm::ResourceScope{std::string(kind.substr(0, kind.find('.'))), offer.resource_id};
}

bool permitted(const perm::PermissionContext& permissions, const ActionOffer& offer) {
  return permissions.check(permission_scope(offer), actions::level_of(offer.required_role));
}

std::vector<DocumentItem> document_items(std::span<const actions::Resource> directory) {
  std::vector<DocumentItem> out;
  for (const actions::Resource& resource : directory) add_items(out, resource);
  return out;
}

std::vector<DocumentItem> document_items(const RoomCatalogue& catalogue) {
  std::vector<DocumentItem> out;
  for (const SurveyedDirectory& d : catalogue.directories) {
    for (const actions::Resource& resource : d.directory) add_items(out, resource);
  }
  return out;
}

// Unlike the catalogue variant, this surveys afresh through `document_directory` with each
// document's context. Any folio view already read is ignored.
std::vector<DocumentItem> document_items(std::span<const RoomDocument> documents) {
  std::vector<DocumentItem> out;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const RoomDocument& doc = documents[i];
    if (doc.surface == nullptr || doc.document == nullptr) continue;
    if (!first_of_its_app(documents.first(i), *doc.surface)) continue;
    const actions::Directory directory = doc.surface->document_directory(*doc.document, doc.context);
    for (const actions::Resource& resource : directory) add_items(out, resource);
  }
  return out;
}

}  // namespace quern::agent
