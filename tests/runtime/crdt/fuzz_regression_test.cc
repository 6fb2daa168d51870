// Inputs the loader fuzzers once failed on (tests/data/crdt-fuzz-regressions), replayed with the
// fuzzers' own checks: a loaded document survives save and load unchanged (hashes included).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_input.h"
#include "fuzz/read_all.h"
#include "runtime/crdt/document.h"
#include "testing/process.h"

namespace quern::crdt {
namespace {

// Each regression file is replayed in two ways. First it is loaded as a whole document. Then it is
// loaded incrementally into a base that holds one committed key. An input that either loader
// rejects is not a failure in itself. A failed incremental load must leave the base reading
// exactly as before, with no partial changes.
TEST(FuzzRegressions, LoadedDocumentsSurviveSaveAndLoad) {
  const std::filesystem::path dir = quern::test::test_data("crdt-fuzz-regressions");
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file bytes are shaped by the same function the loader fuzzers use, so each input reaches
    // the loaders as it did when the fuzzer failed.
    const Bytes input = fuzz::loader_input(data.data(), data.size());
    ++seen;
    if (auto doc = Document::load(input)) {
      auto again = Document::load(doc->save());
      ASSERT_TRUE(again) << again.error().to_string();
      EXPECT_EQ(fuzz::read_all(*again), fuzz::read_all(*doc));
    }
    Document base(ActorId(std::string_view("base")));
    ASSERT_TRUE(base.put(ObjId::root(), "k", 1));
    base.commit();
    const std::string before = fuzz::read_all(base);
    if (base.load_incremental(input)) {
      auto again = Document::load(base.save());
      ASSERT_TRUE(again) << again.error().to_string();
      EXPECT_EQ(fuzz::read_all(*again), fuzz::read_all(base));
    } else {
      EXPECT_EQ(fuzz::read_all(base), before);
    }
  }
  // An empty or missing data directory would otherwise pass without checking anything.
  EXPECT_GE(seen, 2u);
}

}  // namespace
}  // namespace quern::crdt
