// Small builders for the photos tests: photographs whose content reference is the hash of
// their name, photos documents on real engine replicas, and the exchange of changes between
// two replicas through the engine's incremental saves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/blobstore.h"

namespace quern::photos::test {

inline OpenImage image(const std::string& name) {
  return {"/home/ada/Pictures/" + name, name, 640, 480, folio::blobstore::hash_bytes(name)};
}

inline LibraryPhoto photo(const std::string& name) { return photo_for_image(image(name)); }

// A photos document (the edits map at the root) holding `library`, committed.
inline crdt::Document photos_doc(const PhotoLibrary& library = {}, const std::string& actor = "aa") {
  crdt::Document doc{crdt::ActorId(actor)};
  EXPECT_TRUE(store_edits(doc, Edits{}).has_value());
  if (!library.photos.empty() || !library.albums.empty()) {
    EXPECT_TRUE(store_library(doc, library).has_value());
  }
  doc.commit();
  return doc;
}

// A second replica of `doc` under another actor.
inline crdt::Document replica_of(crdt::Document& doc, const std::string& actor) {
  auto copy = crdt::Document::load(doc.save());
  EXPECT_TRUE(copy.has_value());
  copy->set_actor(crdt::ActorId(actor));
  return std::move(*copy);
}

// Each replica receives the other's changes.
inline void exchange(crdt::Document& a, crdt::Document& b) {
  const crdt::Bytes from_a = a.save(), from_b = b.save();
  ASSERT_TRUE(b.load_incremental(from_a).has_value());
  ASSERT_TRUE(a.load_incremental(from_b).has_value());
}

inline PhotoLibrary read(const crdt::Document& doc) { return load_library(doc).value_or(PhotoLibrary{}); }

inline std::vector<std::string> ids(const PhotoLibrary& library) {
  std::vector<std::string> out;
  for (const LibraryPhoto& p : library.photos) out.push_back(p.id);
  return out;
}

inline const LibraryPhoto* find(const PhotoLibrary& library, const std::string& id) {
  for (const LibraryPhoto& p : library.photos)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace quern::photos::test
