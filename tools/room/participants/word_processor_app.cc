/*
 * Wraps a folio document in the room's HeldDocument and drives it from line-protocol commands and
 * room events. FolioDocument builds the document from markdown or saved bytes, resolves block
 * references, makes the edits, commits them as stamped change sets and describes the document as a
 * JSON line. WordProcessorApp sends each committed change set to the room and merges the documents
 * that arrive through receive_document. When it starts from a saved state, it holds every command
 * until a whole state arrives, the catch-up deadline passes or the run ends; caught_up then
 * replays the held commands in order.
 */
#include "tools/room/participants/word_processor_app.h"

#include "runtime/folio/codecs/markdown.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/lookup.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "runtime/util/json.h"
#include "runtime/util/unicode.h"
#include "tools/room/participants/held_document.h"
#include "tools/room/participants/scripted_participant.h"

namespace quern::room {
namespace {

using namespace quern::collab;
namespace model = folio::model;

// The folio document the app holds (on the room's rule, held_document.h) with the schema handle
// it was opened with, and the edits of the line protocol.
class FolioDocument {
 public:
  // Imports the markdown as a fragment, writes it into the body of a new document and closes that
  // as one stamped commit. The mutator lives only in the inner block, so it is gone before the
  // commit.
  static Result<FolioDocument> from_markdown(std::string_view text, const crdt::ActorId& actor) {
    const model::Fragment fragment =
        QUERN_TRY_CTX(folio::codecs::markdown::MarkdownCodec().import(text), "import the markdown");
    crdt::Document doc = QUERN_TRY(model::new_document(actor));
    const model::Schema schema = QUERN_TRY(model::open(doc));
    {
      model::DocMut mut(doc, schema);
      QUERN_TRY_CTX(mut.insert_fragment(model::Region::Body, std::nullopt, fragment), "write the markdown");
    }
    folio::history::commit_stamped(doc);
    return FolioDocument(std::move(doc), schema);
  }

  // The actor is set after loading, so new edits are made under this participant's actor.
  static Result<FolioDocument> from_state(std::string_view bytes, const crdt::ActorId& actor) {
    crdt::Document doc = QUERN_TRY_CTX(
        crdt::Document::load(crdt::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
        "load the state");
    const model::Schema schema = QUERN_TRY_CTX(model::open(doc), "the state has no folio schema");
    doc.set_actor(actor);
    return FolioDocument(std::move(doc), schema);
  }

  HeldDocument& held() { return held_; }
  crdt::Document& document() { return held_.document(); }

  // A body block named by its 1-based position or by its id.
  Result<std::string> resolve(std::string_view ref) const {
    const auto ids = model::blocks_in_order(held_.document(), schema_);
    // All digits means a position. More than nine digits is refused before std::stoul, so the
    // conversion stays in range; "0" and positions past the body fail. With five blocks, "3" gives
    // ids[2].
    if (!ref.empty() && ref.find_first_not_of("0123456789") == std::string_view::npos) {
      const std::size_t at = ref.size() > 9 ? 0 : std::stoul(std::string(ref));
      if (at == 0 || at > ids.size()) {
        return fail("there is no block " + std::string(ref) + ": the body has " + std::to_string(ids.size()));
      }
      return ids[at - 1];
    }
    // Anything else is taken as an id and must match a body block exactly.
    for (const auto& id : ids) {
      if (id == ref) return id;
    }
    return fail("no body block has the id " + std::string(ref));
  }

  Result<std::string> append(std::string_view text) {
    const auto ids = model::blocks_in_order(document(), schema_);
    model::DocMut mut(document(), schema_);
    std::optional<std::string_view> after;
    // The new paragraph goes after the last body block, or becomes the first one when the body is
    // empty.
    if (!ids.empty()) after = ids.back();
    const std::string id = QUERN_TRY(mut.insert_block(after, "paragraph"));
    QUERN_TRY(mut.splice_text(id, 0, 0, text));
    return id;
  }

  Result<std::string> edit(std::string_view ref, std::string_view text) {
    const std::string id = QUERN_TRY(resolve(ref));
    const std::string old = model::block_text(document(), schema_, id).value_or("");
    model::DocMut mut(document(), schema_);
    // Replaces the whole text: the splice runs from character 0 over the old text's length in
    // characters, not bytes, and a block without text counts as empty.
    QUERN_TRY(mut.splice_text(id, 0, unicode::char_count(old), text));
    return id;
  }

  Result<std::string> remove(std::string_view ref) {
    const std::string id = QUERN_TRY(resolve(ref));
    model::DocMut mut(document(), schema_);
    QUERN_TRY(mut.tombstone_block_in(model::Region::Body, id));
    return id;
  }

  // Closes the edit as a stamped commit; the change set to send (empty when nothing changed).
  crdt::Bytes commit() {
    folio::history::commit_stamped(document());
    return held_.take_own_changes();
  }

  Json describe(std::string_view reason) const {
    Json line{{"event", "document"}, {"reason", reason}};
    Json heads = Json::array();
    for (const auto& h : held_.document().heads()) heads.push_back(h.to_hex_string());
    line["heads"] = std::move(heads);
    auto view = model::materialize(held_.document(), schema_);
    // When the document cannot be materialized, the line carries the error and no blocks or
    // markdown.
    if (!view) {
      line["error"] = view.error().to_string();
      return line;
    }
    Json blocks = Json::array();
    for (const auto& b : view->body()) blocks.push_back(Json{{"id", b.id}, {"kind", b.kind}, {"text", b.text}});
    line["blocks"] = std::move(blocks);
    line["markdown"] = folio::codecs::markdown::MarkdownCodec().export_document(*view);
    return line;
  }

 private:
  FolioDocument(crdt::Document doc, model::Schema schema) : held_(std::move(doc)), schema_(std::move(schema)) {}

  HeldDocument held_;
  model::Schema schema_;
};

class WordProcessorApp final : public ScriptedParticipant {
 public:
  WordProcessorApp(const WordProcessorAppOptions& options, FolioDocument doc)
      : options_(options), doc_(std::move(doc)), catching_up_(options_.state_file.has_value()) {}

  void started(Room& room) override {
    if (!options_.print_final) room.print(doc_.describe("loaded"));
  }

  // Started from a save, it may have missed what the room did since, its own edits of a run that
  // ended without saving among them: it asks for the document and holds its edits until the room
  // answers (or 750 ms pass without an answer). An edit made before would reuse the sequence
  // numbers of its actor that the room already holds for other changes, and the room could then
  // never take it.
  void joined(Room& room) override {
    if (catching_up_) {
      doc_.held().ask_now();
      catch_up_by_ = ParticipantClock::now() + HeldDocument::kAskInterval;
    }
    // The option commands go through command, which holds them while catching up, so they run
    // after the room answers.
    for (const auto& c : options_.commands) command(room, c);
  }

  void event(Room& room, const CollabEvent& e) override {
    if (const auto* joined = e.get<Joined>()) {
      // Printed only for the first Joined.
      if (!joined_) room.print(Json{{"event", "joined"}, {"room", joined->room}});
      joined_ = true;
      return;
    }
    if (e.is<DocumentRequest>()) {
      // Records who asked, then answers the pending requests at once.
      doc_.held().requested(e.from.name);
      answer_requests(room, doc_.held(), HeldDocument::Clock::now());
      return;
    }
    const auto* doc = e.get<DocumentBytes>();
    if (doc == nullptr) return;
    // Another app's edits (or another record's) are relayed to this app as well: only what is
    // on its route is its document's.
    switch (receive_document(room, doc_.held(), e, *doc, DocumentRoute::Any)) {
      case HeldDocument::Outcome::NotThisDocument:
      case HeldDocument::Outcome::Waiting:
      case HeldDocument::Outcome::Refused: return;
      // Unchanged and Moved both go on to the catch-up check; only Moved prints the merged
      // document, and only without print_final.
      case HeldDocument::Outcome::Unchanged: break;
      case HeldDocument::Outcome::Moved:
        if (!options_.print_final) {
          Json line = doc_.describe("merged");
          line["from"] = e.from.name;
          room.print(line);
        }
        break;
    }
    if (doc->payload == DocumentPayload::Whole) caught_up(room);  // a state of its own document
  }

  void tick(Room& room, ParticipantClock::time_point now) override {
    // The deadline ends catching up without an answer. The held commands then run in this tick,
    // before the document is tended.
    if (catch_up_by_ && now >= *catch_up_by_) caught_up(room);
    tend_document(room, doc_.held(), now);
  }

  // One command of the line protocol (README.md).
  void command(Room& room, const std::string& raw) override {
    const std::string_view line = unicode::trim(raw);
    if (line.empty() || line.front() == '#') return;
    // The untrimmed line is held; it is trimmed again when caught_up replays it.
    if (catching_up_) {
      held_commands_.push_back(raw);
      return;
    }
    // Splits the line as verb, ref and text. For "edit 2 new words" the verb is edit, the ref is
    // "2" and the text is "new words". Append takes all of rest, so "append a b" appends "a b".
    // Remove accepts nothing after the ref, and print and quit accept nothing after the verb.
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const std::size_t ref_end = rest.find(' ');
    const std::string_view ref = rest.substr(0, ref_end);
    const std::string_view text = ref_end == std::string_view::npos ? std::string_view() : rest.substr(ref_end + 1);

    // Every edit branch below assigns it; the other branches return first.
    Result<std::string> edited = fail("");
    if (verb == "append") {
      edited = doc_.append(rest);
    } else if (verb == "edit" && !ref.empty()) {
      edited = doc_.edit(ref, text);
    } else if (verb == "remove" && !ref.empty() && ref_end == std::string_view::npos) {
      edited = doc_.remove(ref);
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
      // Drops what the failed edit made before it failed, such as a block inserted before its text
      // splice failed, so it does not ride along in the next commit.
      doc_.document().rollback();
      return room.print_error(edited.error().with_context(std::string(verb)));
    }
    crdt::Bytes changes = doc_.commit();
    Json sent{{"event", "sent"}, {"command", verb}, {"block", *edited}, {"bytes", changes.size()}};
    // Nothing is sent when the commit yields no bytes, yet the sent line is still printed, with a
    // byte count of 0.
    if (!changes.empty()) room.send(DocumentBytes{DocumentPayload::Incremental, Blob::take(std::move(changes))});
    room.print(sent);
    if (!options_.print_final) room.print(doc_.describe("edited"));
  }

  void leaving(Room& room) override {
    // Held commands still run before the final document is printed.
    caught_up(room);
    if (options_.print_final) room.print(doc_.describe("final"));
  }

 private:
  // Ends the catching up and runs the commands that waited for it, in order.
  void caught_up(Room& room) {
    if (!catching_up_) return;
    catching_up_ = false;
    catch_up_by_.reset();
    // The list is emptied before the replay and catching_up_ is already false, so each replayed
    // command runs instead of being held again.
    for (const auto& c : std::exchange(held_commands_, {})) command(room, c);
  }

  const WordProcessorAppOptions& options_;
  FolioDocument doc_;
  bool joined_ = false;
  bool catching_up_;
  std::optional<ParticipantClock::time_point> catch_up_by_;
  std::vector<std::string> held_commands_;
};

}  // namespace

int run_word_processor_app(const WordProcessorAppOptions& options) {
  // The participant's name is the actor of every edit, whether the document comes from markdown or
  // from a state.
  const crdt::ActorId actor(options.participant.name);
  auto doc = start_from_file(
      options.markdown_file, [&](std::string_view text) { return FolioDocument::from_markdown(text, actor); },
      options.state_file, [&](std::string_view bytes) { return FolioDocument::from_state(bytes, actor); },
      "give the document with --markdown or --state");
  if (!doc) return report_failure(doc.error());

  ParticipantOptions participant = options.participant;
  // Set on a copy, leaving the caller's options as given.
  participant.stop_at_end_of_input = true;
  WordProcessorApp app(options, std::move(*doc));
  return run_scripted_participant(participant, app);
}

}  // namespace quern::room
