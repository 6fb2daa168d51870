// The read path above the engine, fed with documents any participant could write: a document
// is built from the fuzzer's bytes through the engine's own operations (maps, lists, texts and
// scalars under the keys the folio schema and the word processor use, with commits, concurrent
// forks and merges), then read by everything that reads a watched document.
//
// Last comes the agent: the catalogue it builds in a room holding the document (through its
// surfaces, as the watched document when it opens under the folio schema, else as another app's
// when one claims it; with the chat app's seeded document too when the input says so), and its
// keyword decisions for the document's own instruction, for a fixed request and for one from the
// input. Nothing here touches the network or starts a process.
//
// Input: a mode byte (bit 0: start from the folio genesis; otherwise the program has to write
// the schema itself), then a program of operations (`DocumentProgram` writes them, for seeds),
// then the editor context the directory is asked with, then the room (bit 0: the agent is named
// as the writer of the document's commits, else "Claude"; bit 1: a seeded chat is there too) and
// a request of words. Aborts when a reader breaks one of its own promises (a table that calls
// itself well-formed with an empty place, an applied action that leaves the document unreadable,
// a catalogue with two entries under one operation id, a decision invoking what the catalogue
// does not hold or passing on words the request did not quote as typed); everything else may
// fail, but never crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/byte_reader.h"
#include "runtime/crdt/document.h"

namespace quern::fuzz {

void document_read_one(std::span<const std::uint8_t> input);

// Seeds: small documents of the shapes the word processor writes, and a few a peer might.
std::vector<std::vector<std::uint8_t>> document_read_seeds();

// Everything that reads a watched document, over `doc`, then the agent's catalogue and
// decisions; `context_bytes` holds what follows the program.
void read_document(crdt::Document& doc, ByteReader& context_bytes);

// Writes programs for `document_read_one`.
class DocumentProgram {
 public:
  enum class Type : std::uint8_t { Map = 0, List = 1, Text = 2 };
  // Objects are named by their index among the objects of their type, in the order they came
  // to be known. The genesis's come first, breadth first from the root with keys in ascending
  // order: maps root, blobs, bookmarks, changes, comments, folio (the marker), meta, styles,
  // then each built-in style and its props; lists body, footer, header, notes.
  static constexpr std::uint8_t kRoot = 0, kBlobs = 1, kBookmarks = 2, kChanges = 3, kComments = 4, kMeta = 6,
                                kStyles = 7;
  static constexpr std::uint8_t kBody = 0, kFooter = 1, kHeader = 2, kNotes = 3;

  explicit DocumentProgram(bool genesis);

  DocumentProgram& put_str(std::uint8_t map, std::string_view key, std::string_view value);
  DocumentProgram& put_int(std::uint8_t map, std::string_view key, std::int64_t value);
  DocumentProgram& put_bool(std::uint8_t map, std::string_view key, bool value);
  DocumentProgram& insert_str(std::uint8_t list, std::uint8_t index, std::string_view value);
  DocumentProgram& splice_text(std::uint8_t text, std::uint8_t at, std::string_view value);
  DocumentProgram& mark_str(std::uint8_t text, std::uint8_t start, std::uint8_t end, std::string_view name,
                            std::string_view value);
  DocumentProgram& commit(std::string_view message);
  DocumentProgram& fork();
  DocumentProgram& merge();
  // These return the index of the object they make.
  std::uint8_t put_object(std::uint8_t map, std::string_view key, Type type);
  std::uint8_t insert_object(std::uint8_t list, std::uint8_t index, Type type);
  // A body block map at `index` of `list` with its id, kind, text and attrs; returns the
  // indexes of its attrs map and its text.
  struct Block {
    std::uint8_t attrs, text;
  };
  Block block(std::uint8_t list, std::uint8_t index, std::string_view id, std::string_view kind, std::string_view text);

  // Ends the program; what follows is the editor context (nothing: the agent's defaults).
  std::vector<std::uint8_t> finish();
  // Ends the program, then asks `request` (its words joined by spaces) under an editor context
  // without a caret, in the room `room` describes (the flags below, or 0: "Claude" and the
  // document alone).
  static constexpr std::uint8_t kNamedAsWriter = 1;  // the agent is named as the document's writer
  static constexpr std::uint8_t kWithChat = 2;       // the room holds the chat app's seeded document
  std::vector<std::uint8_t> finish(std::span<const std::string_view> request, std::uint8_t room);

 private:
  void key(std::string_view k);
  std::uint8_t made(Type type);
  ByteWriter out_;
  std::uint8_t counts_[3] = {0, 0, 0};
};

}  // namespace quern::fuzz
