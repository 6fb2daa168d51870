// The surface table: its order and identities, which surface claims a document (two passes,
// the word processor last), exact app look-up, and the word processor's content hook over real
// documents and a real blob store.
#include "apps/agent/src/surfaces/surface.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/agent/src/surfaces/chat_surface.h"
#include "apps/agent/src/surfaces/photos_surface.h"
#include "apps/agent/src/surfaces/surface_table.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "apps/word-processor/src/action_json.h"
#include "apps/word-processor/src/command.h"
#include "apps/word-processor/src/rules.h"
#include "runtime/folio/blobstore.h"
#include "testing/temp_dir.h"
#include "tests/apps/agent/writer.h"
#include "tests/runtime/folio/replicas.h"

namespace quern::agent {
namespace {

using test::Writer;

TEST(SurfaceTable, ListsTheThreeAppsInOrderWithTheWordProcessorClaimedLast) {
  struct Row {
    std::string_view app, label, short_name;
    bool last;
  };
  // The word processor is listed first in the table, yet it is the only entry claimed last.
  const std::vector<Row> want = {{"ix.quern.word-processor", "the word processor", "word-processor", true},
                                 {"ix.quern.chat", "the conversation", "chat", false},
                                 {"ix.quern.photos", "the photo editor", "photos", false}};
  const auto table = surface_table();
  ASSERT_EQ(table.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table[i]->app(), want[i].app);
    EXPECT_EQ(table[i]->label(), want[i].label);
    EXPECT_EQ(table[i]->short_name(), want[i].short_name);
    EXPECT_EQ(table[i]->claimed_last(), want[i].last) << want[i].app;
  }
}

TEST(SurfaceTable, FindsAnAppOnlyByItsExactId) {
  EXPECT_EQ(surface_for_app("ix.quern.photos"), &photos_surface());
  EXPECT_EQ(surface_for_app("ix.quern.chat"), &chat_surface());
  EXPECT_EQ(surface_for_app("ix.quern.word-processor"), &word_processor_surface());
  // A leading or trailing space, upper case, the short name and the empty string all miss, so the
  // look-up is exact.
  for (std::string_view miss : {"ix.quern.photos ", " ix.quern.photos", "IX.QUERN.PHOTOS", "photos", ""}) {
    EXPECT_EQ(surface_for_app(miss), nullptr) << '"' << miss << '"';
  }
}

// Builds a document holding a single scalar at the root, committed so that save() carries it too.
crdt::Document with_root(std::string_view key, crdt::ScalarValue value) {
  crdt::Document doc;
  EXPECT_TRUE(doc.put(crdt::ObjId::root(), key, std::move(value)).has_value());
  doc.commit();
  return doc;
}

// Like with_root, but the root key holds a new empty object of the given type.
crdt::Document with_root_object(std::string_view key, crdt::ObjType type) {
  crdt::Document doc;
  EXPECT_TRUE(doc.put_object(crdt::ObjId::root(), key, type).has_value());
  doc.commit();
  return doc;
}

TEST(ClaimingSurface, TakesTheAppsOwnTestsBeforeTheFolioSchema) {
  struct Case {
    std::string_view name;
    crdt::Document doc;
    const Surface* want;
  };
  std::vector<Case> cases;
  cases.push_back({"a folio document", std::move(Writer().doc()), &word_processor_surface()});
  cases.push_back({"a seeded chat document", test::chat_document(), &chat_surface()});
  cases.push_back(
      {"a chat document that also opens under the folio schema", test::chat_document(true), &chat_surface()});
  // Only the boolean true under "seeded" marks a chat document. False, the integer 1 and the text
  // "true" claim nothing.
  cases.push_back({"chat seeded false", with_root("seeded", false), nullptr});
  cases.push_back({"chat seeded the integer 1", with_root("seeded", 1), nullptr});
  cases.push_back({"chat seeded the text true", with_root("seeded", "true"), nullptr});
  cases.push_back({"a photos_edits map", test::photos_document(), &photos_surface()});
  // A string under the legacy "edits" key claims photos, while an object under "edits" (below)
  // claims nothing.
  cases.push_back({"the legacy edits register", with_root("edits", "{\"rotate\":90}"), &photos_surface()});
  cases.push_back({"photos_edits that is not a map, no edits", with_root("photos_edits", "x"), nullptr});
  cases.push_back({"photos_edits a list", with_root_object("photos_edits", crdt::ObjType::List), nullptr});
  cases.push_back({"edits holding an object", with_root_object("edits", crdt::ObjType::Map), nullptr});
  cases.push_back({"a library map alone", with_root_object("library", crdt::ObjType::Map), nullptr});
  cases.push_back({"an empty document", crdt::Document(), nullptr});
  {
    // This document passes both the chat test and the photos test. It goes to chat, which precedes
    // photos in the table.
    crdt::Document both = test::photos_document();
    EXPECT_TRUE(both.put(crdt::ObjId::root(), "seeded", true).has_value());
    both.commit();
    cases.push_back({"seeded chat and photos: chat comes first in the table", std::move(both), &chat_surface()});
  }
  for (auto& c : cases) {
    EXPECT_EQ(claiming_surface(c.doc), c.want) << c.name;
    // Each case is also claimed from its saved bytes and must give the same answer as the live
    // document.
    EXPECT_EQ(claiming_surface(c.doc.save()), c.want) << c.name << " (saved bytes)";
  }
}

TEST(ClaimingSurface, BytesThatDoNotLoadAreClaimedByNobody) {
  const std::string garbage = "not a document";
  EXPECT_EQ(claiming_surface(crdt::ByteView(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size())),
            nullptr);
  // Empty bytes likewise load into nothing that any surface claims.
  EXPECT_EQ(claiming_surface(crdt::ByteView()), nullptr);
}

using folio::test::BlobDir;

// Appends an image block showing `bytes`, embedded in the document's blob table.
std::string add_image(Writer& w, std::string_view bytes) {
  // The schema is opened first because DocMut needs it to write the blob and the block attribute.
  auto schema = folio::model::open(w.doc());
  const std::string id = w.append("", "image");
  folio::model::DocMut mut(w.doc(), *schema);
  auto hash = mut.put_blob(crdt::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(hash.has_value());
  // The block's "blob" attribute is set to the hash put_blob returned. The image block then names
  // the embedded bytes, and the hash is returned for the test to look up.
  EXPECT_TRUE(mut.set_attr(folio::model::Region::Body, id, "blob", *hash).has_value());
  w.doc().commit();
  return *hash;
}

TEST(WordProcessorContent, IsTheSingleImageStoredInTheBlobStore) {
  const Surface& wp = word_processor_surface();
  std::string hash;
  Writer w;
  w.append("no picture yet");
  {
    // This first store lives only for this block. The image is embedded in the document while it
    // exists, and the store is gone before the check below.
    BlobDir first;
    EXPECT_EQ(wp.content(w.doc()), std::nullopt) << "no image";
    hash = add_image(w, "pretend-picture-bytes");
  }
  // The fresh store lacks the picture, so content() must take the bytes from the document's own
  // blob table and put them into the store.
  BlobDir fresh;  // a store that has never seen the picture
  ASSERT_FALSE(folio::blobstore::get(hash));
  EXPECT_EQ(wp.content(w.doc()), hash);
  EXPECT_TRUE(folio::blobstore::get(hash)) << "the embedded bytes were put into the store";

  // Once a second image block exists, the document no longer denotes a single picture.
  add_image(w, "a-second-picture");
  EXPECT_EQ(wp.content(w.doc()), std::nullopt) << "two images denote nothing";
  EXPECT_EQ(chat_surface().content(test::chat_document()), std::nullopt);
}

actions::EncodedAction encoded(const word_processor::WordProcessorAction& action) {
  return actions::EncodedAction{std::string(word_processor::kActionOperationType), word_processor::to_json(action)};
}

TEST(SurfaceDescription, AnnouncesTheWordProcessorsActions) {
  Writer w;
  const std::string block = w.append("hello");
  const word_processor::WordProcessorAction splice =
      word_processor::SpliceText{folio::model::Region::Body, block, 0, 0, "well, "};

  auto described = word_processor_surface().describe(encoded(splice));
  ASSERT_TRUE(described) << described.error().to_string();
  ASSERT_TRUE(*described);
  // "well, " is six characters inserted with none deleted, hence "+6 -0". The touched range runs
  // from offset 0 to 6 in the block.
  EXPECT_EQ((*described)->label, "splice text (+6 -0)");
  EXPECT_EQ((*described)->resource,
            (collab::ResourceRef{"word-processor.edit", "word-processor.document", "Word Processor"}));
  EXPECT_EQ((*described)->touched, collab::Touched(std::vector<collab::TextRange>{{"document", block, 0, 6}}));
  EXPECT_EQ(**described, describe_word_processor_action(splice)) << "encoded or not, one description";

  struct Case {
    std::string_view why;
    actions::EncodedAction action;
  };
  for (const auto& c : {Case{"another app's operation type", {"chat.operation", Json::object()}},
                        Case{"a payload that is no word-processor action", {"word-processor.action", Json(7)}}}) {
    EXPECT_FALSE(word_processor_surface().describe(c.action)) << c.why;
  }
  // Photos decodes the action without error but announces nothing, unlike the failed describes
  // just above.
  auto nothing = photos_surface().describe({"photos.action", Json::object()});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing) << "photos carries its actions out unannounced";
}

TEST(ReplicaApplier, TheWordProcessorRefusesAStaleActionAndChangesNothing) {
  Writer w;
  const std::string block = w.append("hello");
  auto applier = word_processor_surface().applier();
  // word_processor_applier returns non-null only for the word processor's own applier, not for
  // chat's.
  ASSERT_NE(word_processor_applier(applier.get()), nullptr);
  EXPECT_EQ(word_processor_applier(chat_surface().applier().get()), nullptr);

  struct Case {
    std::string_view why;
    word_processor::WordProcessorAction action;
    std::optional<std::string_view> refusal;
    std::string_view text_after;
  };
  // The rows share one document in order. A missing block id and an offset of 9 into the
  // five-letter "hello" are refused as stale. A splice at offset 5 appends "!".
  for (const auto& c :
       {Case{"a block that is gone", word_processor::SpliceText{folio::model::Region::Body, "nope", 0, 0, "x"},
             word_processor::kStaleOrUnsafe, "hello"},
        Case{"an offset past the text", word_processor::SpliceText{folio::model::Region::Body, block, 9, 0, "x"},
             word_processor::kStaleOrUnsafe, "hello"},
        Case{"a good splice", word_processor::SpliceText{folio::model::Region::Body, block, 5, 0, "!"}, std::nullopt,
             "hello!"}}) {
    auto refused = applier->apply(encoded(c.action), w.doc(), "agent");
    ASSERT_TRUE(refused) << c.why << ": " << refused.error().to_string();
    EXPECT_EQ(refused->has_value(), c.refusal.has_value()) << c.why;
    if (*refused && c.refusal) {
      EXPECT_EQ((*refused)->reason, *c.refusal) << c.why;
    }
    w.doc().commit();
    // The body must still be a single block whose text is as expected after each row.
    EXPECT_EQ(folio::test::body_texts(w.doc()), std::vector<std::string>{std::string(c.text_after)}) << c.why;
  }
}

TEST(ReplicaApplier, AnAppWithoutAnOperationTypeRefusesEveryAction) {
  crdt::Document chat = test::chat_document();
  const auto heads = chat.heads();
  // No operation type "chat.operation" is registered, so the applier refuses, naming the type, and
  // the unchanged heads show nothing was written.
  auto refused = chat_surface().applier()->apply({"chat.operation", Json::object()}, chat, "agent");
  ASSERT_TRUE(refused);
  ASSERT_TRUE(*refused);
  EXPECT_EQ((*refused)->reason, "no operation type \"chat.operation\" is registered here");
  EXPECT_EQ(chat.heads(), heads);
}

}  // namespace
}  // namespace quern::agent
