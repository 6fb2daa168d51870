// Documents saved by the engine as it was before its loaders were rewritten (the files in
// tests/data/crdt-format were written at commit 2977c67) load to the state they were saved in:
// the same values, conflicts, marks, heads, changes and hashes. The document holds every kind
// of value, lists of objects, texts edited by three actors at once, marks, counters, messages,
// a change with three dependencies and two heads; the change set holds its changes that a
// replica of one of the actors lacked.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/read_all.h"
#include "runtime/crdt/document.h"
#include "testing/process.h"

namespace quern::crdt {
namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(quern::test::test_data("crdt-format/" + name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
Bytes read_bytes(const std::string& name) {
  const std::string s = read_file(name);
  return Bytes(s.begin(), s.end());
}

// What a document holds, in the form the state file was written in.
std::string state(const Document& d) {
  std::string out;
  fuzz::read_object(d, ObjId::root(), out, 0);
  out += "\nheads:";
  for (const auto& h : d.heads()) out += " " + h.to_hex_string();
  std::vector<std::string> changes;
  for (const auto& c : d.get_changes()) {
    std::string line = c.hash.to_hex_string() + " actor=" + c.actor.to_hex_string() + " seq=" + std::to_string(c.seq) +
                       " start=" + std::to_string(c.start_op) + " time=" + std::to_string(c.time) +
                       " ops=" + std::to_string(c.op_count) + " message=" + (c.message ? *c.message : "-") + " deps=";
    for (const auto& h : c.deps) line += " " + h.to_hex_string();
    changes.push_back(line);
  }
  std::sort(changes.begin(), changes.end());
  for (const auto& line : changes) out += "\n" + line;
  return out + "\n";
}

TEST(SavedFormat, ADocumentSavedBeforeLoadsToTheStateItWasSavedIn) {
  const std::string want = read_file("v2-document.state");
  ASSERT_FALSE(want.empty());
  auto doc = Document::load(read_bytes("v2-document.bin"));
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_EQ(state(*doc), want);
  auto again = Document::load(doc->save());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(state(*again), want);
}

// Into a replica that holds part of the history, as a change set and as the whole document.
TEST(SavedFormat, WhatAReplicaLacksCompletesItToTheSameState) {
  for (const char* missing : {"v2-changes.bin", "v2-document.bin"}) {
    SCOPED_TRACE(missing);
    auto replica = Document::load(read_bytes("v2-changes-base.bin"));
    ASSERT_TRUE(replica) << replica.error().to_string();
    auto applied = replica->load_incremental(read_bytes(missing));
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_GT(*applied, 30u);
    EXPECT_EQ(state(*replica), read_file("v2-document.state"));
  }
}

}  // namespace
}  // namespace quern::crdt
