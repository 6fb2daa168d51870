#include "tools/room/participants/photos_app.h"

#include <filesystem>

#include "apps/photos/src/action.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/decoder.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/exif_orientation.h"
#include "apps/photos/src/geometry.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/localisation.h"
#include "runtime/folio/blobstore.h"
#include "runtime/folio/history.h"
#include "runtime/util/regular_file.h"
#include "runtime/util/unicode.h"
#include "tools/room/participants/held_document.h"

namespace quern::room {
namespace {

using namespace quern::collab;
namespace fs = std::filesystem;

// The upright size of the picture in `bytes` (its EXIF orientation 5 to 8 swaps the sides), read
// from its header without decoding a pixel; nothing when no decoder reads it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> upright_size(photos::ByteView bytes) {
  const auto decoder = photos::open_decoder(bytes);
  if (!decoder) return std::nullopt;
  const int orientation = photos::exif_orientation(bytes).value_or(1);
  if (orientation >= 5 && orientation <= 8) return std::pair{decoder->height(), decoder->width()};
  return std::pair{decoder->width(), decoder->height()};
}

// The photos document the app holds (on the room's rule, held_document.h) and the edits of the
// line protocol, each made through `apply_photos_action` as the photos app itself makes them.
class PhotosDocument {
 public:
  static Result<PhotosDocument> create(const crdt::ActorId& actor) {
    crdt::Document doc(actor);
    QUERN_TRY_CTX(photos::store_edits(doc, photos::Edits{}), "start the photos document");
    folio::history::commit_stamped(doc);
    return PhotosDocument(std::move(doc));
  }

  HeldDocument& held() { return held_; }
  crdt::Document& document() { return held_.document(); }

  // Reads the picture file (a regular file of at most 64 MiB), puts its bytes into the blob store
  // and imports the photograph made from it, which also opens it. The photograph's id.
  Result<std::string> import(const std::string& file) {
    const auto bytes = QUERN_TRY_CTX(read_regular_file(file, photos::kMaxPictureBytes), "read the picture " + file);
    const photos::ByteView view(bytes.data(), bytes.size());
    const auto size = upright_size(view);
    if (!size) return fail(std::string(photos::photos_text("photos-open-failed")) + ": " + file);
    const std::string content = QUERN_TRY_CTX(folio::blobstore::put(view), "store the picture " + file);
    std::error_code ec;
    fs::path path = fs::absolute(file, ec);
    if (ec) path = file;
    const photos::OpenImage image{path.lexically_normal().string(), path.filename().string(), size->first, size->second,
                                  content};
    const photos::LibraryPhoto photo = photos::photo_for_image(image);
    QUERN_TRY_CTX(photos::apply_photos_action(photos::ImportPhoto{photo}, document()), "import " + file);
    return photo.id;
  }

  // Opens a photograph of the library, named by its 1-based position, its id or its name.
  Result<std::string> open(std::string_view ref) {
    const photos::PhotoLibrary library = photos::load_library(document()).value_or(photos::PhotoLibrary{});
    const std::string id = QUERN_TRY(resolve(library, ref));
    QUERN_TRY_CTX(photos::apply_photos_action(photos::SelectPhoto{id}, document()), "open " + id);
    return id;
  }

  // Closes the edit as a stamped commit; the change set to send (empty when nothing changed).
  crdt::Bytes commit() {
    folio::history::commit_stamped(document());
    return held_.take_own_changes();
  }

  // The library (each photograph as its record) and the viewer (the open picture, its edits and
  // the size it is shown at).
  Json describe(std::string_view reason) const {
    const crdt::Document& doc = held_.document();
    Json line{{"event", "photos"}, {"reason", reason}};
    Json heads = Json::array();
    for (const auto& h : doc.heads()) heads.push_back(h.to_hex_string());
    line["heads"] = std::move(heads);
    const photos::PhotoLibrary library = photos::load_library(doc).value_or(photos::PhotoLibrary{});
    Json photos_json = Json::array();
    for (const auto& p : library.photos) photos_json.push_back(photos::to_json(p));
    Json albums = Json::array();
    for (const auto& a : library.albums) albums.push_back(photos::to_json(a));
    line["library"] = Json{{"photos", std::move(photos_json)}, {"albums", std::move(albums)}};
    const auto image = photos::load_open_image(doc);
    const photos::Edits edits = photos::load_edits(doc);
    Json viewer{{"image", image ? photos::to_json(*image) : Json()}, {"edits", photos::to_json(edits)}};
    if (image) {
      const auto [w, h] = photos::displayed_size(*image, edits);
      viewer["displayed"] = Json{{"width", w}, {"height", h}};
    }
    line["viewer"] = std::move(viewer);
    return line;
  }

 private:
  explicit PhotosDocument(crdt::Document doc) : held_(std::move(doc)) {}

  static Result<std::string> resolve(const photos::PhotoLibrary& library, std::string_view ref) {
    if (!ref.empty() && ref.find_first_not_of("0123456789") == std::string_view::npos) {
      const std::size_t at = ref.size() > 9 ? 0 : std::stoul(std::string(ref));
      if (at == 0 || at > library.photos.size()) {
        return fail("there is no photograph " + std::string(ref) + ": the library holds " +
                    std::to_string(library.photos.size()));
      }
      return library.photos[at - 1].id;
    }
    for (const auto& p : library.photos) {
      if (p.id == ref || p.image.name == ref) return p.id;
    }
    return fail("no photograph of the library has the id or name " + std::string(ref));
  }

  HeldDocument held_;
};

class PhotosApp final : public ScriptedParticipant {
 public:
  PhotosApp(const PhotosAppOptions& options, PhotosDocument doc) : options_(options), doc_(std::move(doc)) {}

  void started(Room& room) override {
    if (!options_.print_final) room.print(doc_.describe("loaded"));
  }

  void joined(Room& room) override {
    share(room);
    for (const auto& c : options_.commands) command(room, c);
  }

  void event(Room& room, const CollabEvent& e) override {
    if (const auto* joined = e.get<Joined>()) {
      if (!joined_) room.print(Json{{"event", "joined"}, {"room", joined->room}});
      joined_ = true;
      return;
    }
    // A participant that arrives after the document was shared has not seen it: it is answered
    // as a document request is, so that a burst of arrivals costs one save.
    if (e.is<DocumentRequest>() || (e.is<RoomAnnouncement>() && e.from.name != room.options().name)) {
      doc_.held().requested(e.from.name);
      answer_requests(room, doc_.held(), HeldDocument::Clock::now());
      return;
    }
    const auto* doc = e.get<DocumentBytes>();
    if (doc == nullptr) return;
    // Another app's edits (the word processor's, the agent's of the document it watches) are
    // relayed to this app as well: only what is on its route is its document's.
    if (receive_document(room, doc_.held(), e, *doc, DocumentRoute::Own) == HeldDocument::Outcome::Moved &&
        !options_.print_final) {
      Json line = doc_.describe("merged");
      line["from"] = e.from.name;
      room.print(line);
    }
  }

  void tick(Room& room, ParticipantClock::time_point now) override { tend_document(room, doc_.held(), now); }

  // One command of the line protocol (README.md).
  void command(Room& room, const std::string& raw) override {
    const std::string_view line = unicode::trim(raw);
    if (line.empty() || line.front() == '#') return;
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : unicode::trim(line.substr(space + 1));

    Result<std::string> edited = fail("");
    if (verb == "import" && !rest.empty()) {
      edited = doc_.import(std::string(rest));
    } else if (verb == "open" && !rest.empty()) {
      edited = doc_.open(rest);
    } else if (verb == "print" && rest.empty()) {
      room.print(doc_.describe("asked"));
      return;
    } else if (verb == "quit" && rest.empty()) {
      room.stop();
      return;
    } else {
      room.print_error(Error("not a command: " + std::string(line)));
      return;
    }
    if (!edited) {
      doc_.document().rollback();
      return room.print_error(edited.error().with_context(std::string(verb)));
    }
    crdt::Bytes changes = doc_.commit();
    Json sent{{"event", "sent"}, {"command", verb}, {"photo", *edited}, {"bytes", changes.size()}};
    if (!changes.empty()) room.send(DocumentBytes{DocumentPayload::Incremental, Blob::take(std::move(changes))});
    room.print(sent);
    if (!options_.print_final) room.print(doc_.describe("edited"));
  }

  void leaving(Room& room) override {
    if (options_.print_final) room.print(doc_.describe("final"));
  }

 private:
  // The whole document to the room, for whoever is there already.
  void share(Room& room) {
    crdt::Bytes save = doc_.document().save();
    room.print(Json{{"event", "shared"}, {"bytes", save.size()}});
    room.send(DocumentBytes{DocumentPayload::Whole, Blob::take(std::move(save))});
  }

  const PhotosAppOptions& options_;
  PhotosDocument doc_;
  bool joined_ = false;
};

}  // namespace

int run_photos_app(const PhotosAppOptions& options) {
  auto doc = PhotosDocument::create(crdt::ActorId(options.participant.name));
  if (!doc) return report_failure(doc.error());
  // The pictures are imported and one opened before the app joins, so that the document it
  // shares first already shows them; all of it is one change.
  for (const auto& file : options.imports) {
    if (auto imported = doc->import(file); !imported) return report_failure(imported.error());
  }
  const std::optional<std::string> open =
      options.open ? options.open : (options.imports.empty() ? std::nullopt : std::optional<std::string>("1"));
  if (open) {
    if (auto opened = doc->open(*open); !opened) return report_failure(opened.error().with_context("open"));
  }
  doc->commit();

  ParticipantOptions participant = options.participant;
  participant.stop_at_end_of_input = true;
  PhotosApp app(options, std::move(*doc));
  return run_scripted_participant(participant, app);
}

}  // namespace quern::room
