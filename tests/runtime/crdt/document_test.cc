/*
 * Checks the replicated document through its public calls: map, list, counter, text and mark
 * edits, transactions, actor ids, and the ways changes travel between replicas (merge, full and
 * incremental saves and loads, hand-built change sets). Most tests edit one or more Documents
 * under distinct actors, commit, exchange changes, then require every replica to read back the
 * same keys, values, conflicts, text, marks and heads. The helpers turn the library's result types
 * into plain values for comparison, and TextPair sets up two replicas that share one text object.
 * Several tests build raw change sets with the codec to reach states that the public calls cannot
 * produce.
 */
#include "runtime/crdt/document.h"

#include "runtime/crdt/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quern::crdt {

// GoogleTest finds PrintTo overloads by argument-dependent lookup in the namespace of the printed
// type, so these sit in quern::crdt rather than the unnamed namespace below; a span prints as
// name=value[start,end).
void PrintTo(const MarkSpan& s, std::ostream* os) {
  *os << s.name << "=" << s.value.to_string() << "[" << s.start << "," << s.end << ")";
}
// Lets failing EXPECT_EQ on Value and ScalarValue show readable text instead of raw bytes.
void PrintTo(const Value& v, std::ostream* os) { *os << v.to_string(); }
void PrintTo(const ScalarValue& v, std::ostream* os) { *os << v.to_string(); }

namespace {

// Every test addresses the document's top-level map through this id.
const ObjId kRoot = ObjId::root();

// Actor ids here are built straight from short byte strings, so "aa" and "bb" stay distinct and
// readable in failures.
ActorId actor(std::string_view name) { return ActorId(name); }

// Returns the text, or the error wrapped in angle brackets, so a comparison against the expected
// string fails with the error visible rather than aborting.
std::string text_of(const Document& d, const ObjId& obj) {
  auto t = d.text(obj);
  return t ? *t : "<" + t.error().to_string() + ">";
}

// Collapses the nested result of get into one optional: empty when the lookup errs, when the key
// holds nothing, or when it holds an object rather than a scalar.
std::optional<ScalarValue> scalar(const Document& d, const ObjId& obj, std::string_view key) {
  auto v = d.get(obj, key);
  if (!v || !*v || !(**v).scalar()) return std::nullopt;
  return *(**v).scalar();
}

// Copies each borrowed view into an owned Value so lent results can be compared with what get_all
// and values return.
std::vector<Value> values_of(std::span<const ValueView> views) {
  std::vector<Value> out;
  for (const ValueView& v : views) out.push_back(v.to_value());
  return out;
}

// Two documents sharing a text object created by `a`.
struct TextPair {
  // Only `a` creates the text object; `b` learns of it through the merge in the constructor, so
  // both replicas hold the same object id.
  Document a{actor("aa")}, b{actor("bb")};
  ObjId text;
  // The initial text is committed before the merge, so b starts from exactly a's history and later
  // edits on either side are concurrent.
  explicit TextPair(std::string_view initial = "") {
    text = *a.put_object(kRoot, "text", ObjType::Text);
    EXPECT_TRUE(a.splice_text(text, 0, 0, initial));
    a.commit();
    EXPECT_TRUE(b.merge(a));
  }
  // Merging both ways leaves both replicas with the union of their changes; the ASSERTs stop the
  // test if either merge fails.
  void sync() {
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
  }
};

// Keys come back in byte order, not insertion order: "B" sorts before lowercase letters and the
// key whose first byte is above every ASCII letter sorts last.
TEST(Map, PutGetDeleteAndKeysInByteOrder) {
  Document d(actor("a"));
  ASSERT_TRUE(d.put(kRoot, "b", 1));
  ASSERT_TRUE(d.put(kRoot, "a", "x"));
  ASSERT_TRUE(d.put(kRoot, "\xc3\xa9", true));
  ASSERT_TRUE(d.put(kRoot, "B", 2.5));
  ASSERT_TRUE(d.put(kRoot, "n", Null{}));
  EXPECT_EQ(*d.keys(kRoot), (std::vector<std::string>{"B", "a", "b", "n", "\xc3\xa9"}));
  EXPECT_EQ(scalar(d, kRoot, "b"), ScalarValue(1));
  EXPECT_EQ(scalar(d, kRoot, "a"), ScalarValue("x"));
  // Overwriting with a different scalar kind replaces the old value outright; get_all then holds
  // one value, not a conflict.
  ASSERT_TRUE(d.put(kRoot, "b", std::uint64_t{7}));
  EXPECT_EQ(scalar(d, kRoot, "b"), ScalarValue(std::uint64_t{7}));
  ASSERT_TRUE(d.delete_key(kRoot, "a"));
  // Deleting a key that was never set still succeeds.
  ASSERT_TRUE(d.delete_key(kRoot, "missing"));
  // After a delete, get succeeds but holds no value, which is why the result is dereferenced
  // before has_value.
  EXPECT_FALSE(d.get(kRoot, "a")->has_value());
  // Five keys were put and one deleted, leaving a length of 4.
  EXPECT_EQ(*d.length(kRoot), 4u);
  EXPECT_EQ(d.get_all(kRoot, "b")->size(), 1u);
}

// Small maps are kept as a sorted array and large ones as a tree; the switch must keep every
// key, value, conflict and the byte order, and a save must carry them across.
TEST(Map, ManyKeysInAnyOrderStayInByteOrderWithTheirValues) {
  Document a(actor("aa"));
  const ObjId m = *a.put_object(kRoot, "m", ObjType::Map);
  std::vector<std::string> keys;
  // Since 37 and 100 share no factor, (i*37)%100 visits every number 0..99 once, giving 100
  // distinct keys in scrambled order; key k37 gets i=1.
  for (int i = 0; i < 100; ++i) keys.push_back("k" + std::to_string((i * 37) % 100));
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(a.put(m, keys[i], static_cast<std::int64_t>(i)));
  a.commit();
  // The copy made by load starts from the same history but needs its own actor before editing, or
  // its ops would reuse a's ids.
  Document b = *Document::load(a.save());
  b.set_actor(actor("bb"));
  // These two puts on k5 are concurrent, so after the merges k5 must keep both values.
  ASSERT_TRUE(a.put(m, "k5", "from a"));
  ASSERT_TRUE(b.put(m, "k5", "from b"));
  // Deletes k0, k3, ... k99 (34 keys); neither k5 nor k37 is among them, so both survive.
  for (int i = 0; i < 100; i += 3) ASSERT_TRUE(a.delete_key(m, "k" + std::to_string(i)));
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  std::vector<std::string> want;
  // Builds the 66 surviving keys and sorts them as strings, which is the byte order keys, entries
  // and for_each_entry must all follow.
  for (int i = 0; i < 100; ++i)
    if (i % 3 != 0) want.push_back("k" + std::to_string(i));
  std::sort(want.begin(), want.end());
  for (Document* d : {&a, &b}) {
    EXPECT_EQ(*d->keys(m), want);
    EXPECT_EQ(d->get_all(m, "k5")->size(), 2u);
    // k37 was written at i=1 in the loop above, so its value is 1.
    EXPECT_EQ(scalar(*d, m, "k37"), ScalarValue(std::int64_t{1}));
    std::vector<std::string> seen;
    const auto entries = *d->entries(m);
    for (const auto& [k, v] : entries) seen.push_back(k);
    EXPECT_EQ(seen, want);
    std::vector<std::string> visited;
    // for_each_entry hands out borrowed views per key; each set must match the owned values
    // get_all returns for that key.
    ASSERT_TRUE(d->for_each_entry(m, [&](std::string_view k, std::span<const ValueView> v) {
      visited.emplace_back(k);
      EXPECT_EQ(values_of(v), *d->get_all(m, std::string(k))) << k;
    }));
    EXPECT_EQ(visited, want);
    // A save and load of the merged state must keep the order and both k5 values.
    const Document copy = *Document::load(d->save());
    EXPECT_EQ(*copy.keys(m), want);
    EXPECT_EQ(*copy.get_all(m, "k5"), *d->get_all(m, "k5"));
  }
}

// The visit reuses one buffer of values from key to key: each key must still see its own values
// whatever the key before held (a longer text, an object, a counter, more concurrent values).
TEST(Map, EachEntrySeesItsOwnValuesWhateverTheKeyBeforeHeld) {
  Document a(actor("aa"));
  const ObjId m = *a.put_object(kRoot, "m", ObjType::Map);
  // Keys are named so their byte order is the visiting order, placing a long text before a short
  // one, an object before a counter, and so on.
  ASSERT_TRUE(a.put(m, "a-long", std::string(100, 'x')));
  ASSERT_TRUE(a.put(m, "b-short", "y"));
  ASSERT_TRUE(a.put_object(m, "c-object", ObjType::List));
  ASSERT_TRUE(a.put(m, "d-counter", Counter{2}));
  // The counter reads 2 + 5 = 7, so the view must carry the increments, not only the stored start
  // value.
  ASSERT_TRUE(a.increment(m, "d-counter", 5));
  ASSERT_TRUE(a.put(m, "f-text-after-two", std::string(40, 'z')));
  ASSERT_TRUE(a.put(m, "g-int", std::int64_t{7}));
  ASSERT_TRUE(a.put(m, "h-bytes", Bytes{1, 2, 3}));
  Document b = *Document::load(a.save());
  b.set_actor(actor("bb"));
  // A string from a and a map from b put on e-two concurrently leave two values there, one of them
  // an object.
  ASSERT_TRUE(a.put(m, "e-two", std::string(30, 'a')));
  ASSERT_TRUE(b.put_object(m, "e-two", ObjType::Map));
  ASSERT_TRUE(a.merge(b));
  std::vector<std::string> visited;
  ASSERT_TRUE(a.for_each_entry(m, [&](std::string_view k, std::span<const ValueView> v) {
    visited.emplace_back(k);
    EXPECT_EQ(values_of(v), *a.get_all(m, std::string(k))) << k;
  }));
  // Visiting order must equal the sorted key list.
  EXPECT_EQ(visited, *a.keys(m));
  EXPECT_EQ(a.get_all(m, "e-two")->size(), 2u);
  EXPECT_EQ(scalar(a, m, "d-counter"), ScalarValue(Counter{7}));
}

TEST(Map, EveryScalarKindRoundTripsThroughSave) {
  Document d(actor("a"));
  // Covers each scalar kind, including an unsigned value past the signed 64-bit range and a
  // negative fraction, so the save format has to keep kinds apart.
  const std::vector<std::pair<std::string, ScalarValue>> values = {
      {"null", Null{}},        {"bool", false},         {"int", std::int64_t{-5}},   {"uint", std::uint64_t{1} << 63},
      {"f64", -0.25},          {"str", "h\xc3\xa9llo"}, {"bytes", Bytes{0, 255, 7}}, {"ts", Timestamp{1700000000123}},
      {"counter", Counter{3}},
  };
  for (const auto& [k, v] : values) ASSERT_TRUE(d.put(kRoot, k, v));
  auto loaded = Document::load(d.save());
  // Printing the load error makes a failed round trip show why it failed.
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  for (const auto& [k, v] : values) EXPECT_EQ(scalar(*loaded, kRoot, k), v) << k;
}

TEST(Map, ConcurrentPutsKeepEveryValueInOneOrderAndTheSameWinner) {
  Document a(actor("aa")), b(actor("bb")), c(actor("cc"));
  ASSERT_TRUE(a.put(kRoot, "k", "a"));
  ASSERT_TRUE(b.put(kRoot, "k", "b"));
  ASSERT_TRUE(c.put(kRoot, "k", "c"));
  // Each replica's put is its first op, so all three carry the same counter; the test expects them
  // listed in actor order with the last actor's value winning.
  a.commit(), b.commit(), c.commit();
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(a.merge(c));
  // c merges in the opposite order from a; the conflict list and winner must still come out
  // identical.
  ASSERT_TRUE(c.merge(b));
  ASSERT_TRUE(c.merge(a));
  const std::vector<Value> want = {ScalarValue("a"), ScalarValue("b"), ScalarValue("c")};
  EXPECT_EQ(*a.get_all(kRoot, "k"), want);
  EXPECT_EQ(*c.get_all(kRoot, "k"), want);
  EXPECT_EQ(scalar(a, kRoot, "k"), ScalarValue("c"));
  // A put that saw all of them replaces all of them.
  ASSERT_TRUE(a.put(kRoot, "k", "z"));
  a.commit();
  ASSERT_TRUE(c.merge(a));
  EXPECT_EQ(*c.get_all(kRoot, "k"), std::vector<Value>{ScalarValue("z")});
}

TEST(Map, DeleteConcurrentWithPutKeepsThePut) {
  Document a(actor("aa"));
  ASSERT_TRUE(a.put(kRoot, "k", 1));
  a.commit();
  // fork gives b the committed history, so the delete on a and the put on b are concurrent.
  Document b = a.fork();
  ASSERT_TRUE(a.delete_key(kRoot, "k"));
  ASSERT_TRUE(b.put(kRoot, "k", 2));
  a.commit(), b.commit();
  ASSERT_TRUE(a.merge(b));
  // The delete only removes the value it saw; the concurrent put of 2 was unseen, so it survives
  // the merge.
  EXPECT_EQ(scalar(a, kRoot, "k"), ScalarValue(2));
}

TEST(Objects, NestedObjectsAndWrongKindsAreErrors) {
  Document d(actor("a"));
  const ObjId map = *d.put_object(kRoot, "m", ObjType::Map);
  const ObjId list = *d.put_object(map, "l", ObjType::List);
  // A text object inside a list inside a map checks that nesting works at every level.
  const ObjId text = *d.insert_object(list, 0, ObjType::Text);
  ASSERT_TRUE(d.splice_text(text, 0, 0, "hi"));
  EXPECT_EQ(*d.object_type(list), ObjType::List);
  auto v = *d.get(map, "l");
  ASSERT_TRUE(v && v->object());
  EXPECT_EQ(v->object()->id, list);
  EXPECT_EQ(text_of(d, text), "hi");

  // Each call below uses an object of the wrong kind, an id the document never issued, or
  // increment on a non-counter, and must return an error rather than act.
  EXPECT_FALSE(d.put(list, "k", 1));
  EXPECT_FALSE(d.insert(map, 0, 1));
  EXPECT_FALSE(d.splice_text(list, 0, 0, "x"));
  EXPECT_FALSE(d.text(map));
  EXPECT_FALSE(d.get(ObjId(99, actor("zz")), "k"));
  EXPECT_FALSE(d.keys(list));
  EXPECT_FALSE(d.increment(map, "l", 1));
  // An id written with to_string parses back to the same id, and "root" parses to the root id.
  EXPECT_EQ(ObjId::parse(text.to_string()), text);
  EXPECT_EQ(ObjId::parse("root"), kRoot);
  // An id naming an unknown actor string in this form does not parse.
  EXPECT_FALSE(ObjId::parse("7@zz"));
}

// An object id names the same object in any document that holds it: in the document that
// handed it out (before and after a rollback rebuilt its tables), in a copy, and when parsed.
TEST(Objects, IdsFindTheirObjectInCopiesAndAfterARollback) {
  Document a(actor("aa"));
  const ObjId list = *a.put_object(kRoot, "l", ObjType::List);
  std::vector<ObjId> texts;
  // 300 text objects give indices past 255 and 256, so ids at and beyond those counts are looked
  // up too.
  for (int i = 0; i < 300; ++i) {
    texts.push_back(*a.insert_object(list, static_cast<std::size_t>(i), ObjType::Text));
    ASSERT_TRUE(a.splice_text(texts.back(), 0, 0, "t" + std::to_string(i)));
  }
  a.commit();
  ASSERT_TRUE(a.put(kRoot, "extra", 1));
  // The one uncommitted put is rolled back, leaving the committed 300 objects; the ids handed out
  // before must still resolve.
  EXPECT_EQ(a.rollback(), 1u);
  Document b = *Document::load(a.save());
  for (int i : {0, 1, 255, 256, 299}) {
    const ObjId& t = texts[static_cast<std::size_t>(i)];
    EXPECT_EQ(text_of(a, t), "t" + std::to_string(i));
    EXPECT_EQ(text_of(b, t), "t" + std::to_string(i));
    // Parsing the printed form of an id must find the same object in the loaded copy.
    EXPECT_EQ(text_of(b, *ObjId::parse(t.to_string())), "t" + std::to_string(i));
  }
  const auto values = *b.values(list);
  ASSERT_EQ(values.size(), 300u);
  // The object id read from b's list finds the matching text in a, so ids agree across documents.
  EXPECT_EQ(text_of(a, values[42].object()->id), "t42");
  // values works only on lists; entries and for_each_entry only on maps, so a text or list gives
  // an error.
  EXPECT_FALSE(b.values(texts[0]));
  EXPECT_FALSE(b.entries(list));
  EXPECT_FALSE(b.for_each_entry(list, [](std::string_view, std::span<const ValueView>) {}));
}

TEST(List, InsertSetDeleteSpliceAndRangeErrors) {
  Document d(actor("a"));
  const ObjId l = *d.put_object(kRoot, "l", ObjType::List);
  // Trace: [b], [a,b], [a,b,d], [a,b,c,d], set index 3 gives [a,b,c,D], delete index 0 gives
  // [b,c,D], then replacing one element at 1 with x and y gives [b,x,y,D].
  ASSERT_TRUE(d.insert(l, 0, "b"));
  ASSERT_TRUE(d.insert(l, 0, "a"));
  ASSERT_TRUE(d.insert(l, 2, "d"));
  ASSERT_TRUE(d.insert(l, 2, "c"));
  ASSERT_TRUE(d.set(l, 3, "D"));
  ASSERT_TRUE(d.delete_at(l, 0));
  const std::vector<ScalarValue> add = {"x", "y"};
  ASSERT_TRUE(d.splice(l, 1, 1, add));
  std::vector<std::string> got;
  for (std::size_t i = 0; i < *d.length(l); ++i) got.push_back(*(*d.get(l, i))->scalar()->as_str());
  EXPECT_EQ(got, (std::vector<std::string>{"b", "x", "y", "D"}));
  // Reading one past the end succeeds with no value, while writing there fails.
  EXPECT_FALSE(d.get(l, 4)->has_value());
  // Insert is allowed up to index equal to the length (4), so 5 is out of range.
  EXPECT_FALSE(d.insert(l, 5, 1));
  EXPECT_FALSE(d.set(l, 4, 1));
  EXPECT_FALSE(d.delete_at(l, 4));
  // A splice deleting two elements from index 3 runs past the fourth element and is refused.
  EXPECT_FALSE(d.splice(l, 3, 2, {}));
  auto loaded = Document::load(d.save());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->length(l), 4u);
  EXPECT_EQ(*(*loaded->get(l, 3))->scalar(), ScalarValue("D"));
}

TEST(List, ConcurrentSetsAndSetAgainstDelete) {
  Document a(actor("aa"));
  const ObjId l = *a.put_object(kRoot, "l", ObjType::List);
  ASSERT_TRUE(a.insert(l, 0, 1));
  ASSERT_TRUE(a.insert(l, 1, 2));
  a.commit();
  Document b(actor("bb"));
  ASSERT_TRUE(b.merge(a));
  // Both replicas set index 0 concurrently, and a deletes index 1 while b sets it.
  ASSERT_TRUE(a.set(l, 0, 10));
  ASSERT_TRUE(b.set(l, 0, 20));
  ASSERT_TRUE(a.delete_at(l, 1));
  ASSERT_TRUE(b.set(l, 1, 30));
  a.commit(), b.commit();
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  for (Document* d : {&a, &b}) {
    // Concurrent sets keep both values at the element, in actor order.
    EXPECT_EQ(*d->get_all(l, 0), (std::vector<Value>{ScalarValue(10), ScalarValue(20)}));
    EXPECT_EQ(*d->length(l), 2u);  // the set revives the deleted element
    EXPECT_EQ(*(*d->get(l, 1))->scalar(), ScalarValue(30));
  }
}

// The lending visit of a list gives what `values` copies, element for element: texts, objects,
// counters with their increments, conflicting sets (the winner), and nothing for deleted
// elements; on the saved and loaded copy too. A map or a text is not a list.
TEST(List, EachValueLendsWhatValuesCopies) {
  Document a(actor("aa"));
  const ObjId l = *a.put_object(kRoot, "l", ObjType::List);
  const std::vector<ScalarValue> texts = {"first", std::string(100, 'x'), "gone", "last"};
  // Trace: [first, x*100, gone, last], map inserted at 1, counter at 2, then deleting index 4
  // removes "gone", leaving five values.
  ASSERT_TRUE(a.splice(l, 0, 0, texts));
  ASSERT_TRUE(a.insert_object(l, 1, ObjType::Map));
  ASSERT_TRUE(a.insert(l, 2, Counter{3}));
  // The counter starts at 3 and gains 4, so the lent value must read 7.
  ASSERT_TRUE(a.increment(l, 2, 4));
  ASSERT_TRUE(a.delete_at(l, 4));  // "gone"
  a.commit();
  Document b = *Document::load(a.save());
  b.set_actor(actor("bb"));
  // Concurrent sets at index 0 make a conflict whose winner both the lending visit and values must
  // report.
  ASSERT_TRUE(a.set(l, 0, "from a"));
  ASSERT_TRUE(b.set(l, 0, "from b"));
  ASSERT_TRUE(a.merge(b));
  // b has not merged a, so it checks the same agreement on a replica without the conflict.
  for (const Document* d : {&a, &b}) {
    std::vector<Value> lent;
    ASSERT_TRUE(d->for_each_value(l, [&](const ValueView& v) { lent.push_back(v.to_value()); }));
    EXPECT_EQ(lent, *d->values(l));
  }
  std::vector<Value> lent;
  // Collects pointers to the document's own strings, which stay valid after the visit, to show
  // views point into the document instead of copies.
  std::vector<const std::string*> kept;  // texts stay where the document holds them
  ASSERT_TRUE(a.for_each_value(l, [&](const ValueView& v) {
    lent.push_back(v.to_value());
    if (const ScalarValue* s = v.scalar(); s != nullptr && s->as_str() != nullptr) kept.push_back(s->as_str());
  }));
  ASSERT_EQ(lent.size(), 5u);
  // Three of the five values are strings: index 0, the long text and "last"; the map and counter
  // give no string.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(*kept[1], std::string(100, 'x'));
  EXPECT_EQ(lent[2], Value(ScalarValue(Counter{7})));
  // Element 0 holds two conflicting values; the lent one must be the same winner get returns.
  EXPECT_EQ(lent[0], *a.get(l, 0));
  const Document copy = *Document::load(a.save());
  std::vector<Value> lent_copy;
  ASSERT_TRUE(copy.for_each_value(l, [&](const ValueView& v) { lent_copy.push_back(v.to_value()); }));
  EXPECT_EQ(lent_copy, lent);
  const ObjId text = *a.put_object(kRoot, "t", ObjType::Text);
  // The root map and a text object are not lists, so for_each_value refuses them.
  EXPECT_FALSE(a.for_each_value(kRoot, [](const ValueView&) {}));
  EXPECT_FALSE(a.for_each_value(text, [](const ValueView&) {}));
}

TEST(Counter, IncrementsFromEveryReplicaAddUp) {
  Document a(actor("aa"));
  ASSERT_TRUE(a.put(kRoot, "n", Counter{10}));
  const ObjId l = *a.put_object(kRoot, "l", ObjType::List);
  ASSERT_TRUE(a.insert(l, 0, Counter{0}));
  a.commit();
  Document b(actor("bb"));
  // b starts from a's committed state, so the increments below are concurrent.
  ASSERT_TRUE(b.merge(a));
  ASSERT_TRUE(a.increment(kRoot, "n", 5));
  ASSERT_TRUE(b.increment(kRoot, "n", -3));
  ASSERT_TRUE(b.increment(l, 0, 4));
  a.commit(), b.commit();
  ASSERT_TRUE(a.merge(b));
  // Increments from both replicas add: 10 + 5 - 3 = 12; the list counter goes 0 + 4 = 4.
  EXPECT_EQ(scalar(a, kRoot, "n"), ScalarValue(Counter{12}));
  EXPECT_EQ(*(*a.get(l, 0))->scalar(), ScalarValue(Counter{4}));
  ASSERT_TRUE(a.put(kRoot, "s", "x"));
  // Incrementing a string or a missing key fails instead of creating a counter.
  EXPECT_FALSE(a.increment(kRoot, "s", 1));
  EXPECT_FALSE(a.increment(kRoot, "missing", 1));
  auto loaded = Document::load(a.save());
  EXPECT_EQ(scalar(*loaded, kRoot, "n"), ScalarValue(Counter{12}));
}

TEST(Text, SpliceCountsCharactersAndRejectsRangesPastTheEnd) {
  Document d(actor("a"));
  const ObjId t = *d.put_object(kRoot, "t", ObjType::Text);
  // Length counts characters, not bytes: these 12 bytes hold two multi-byte sequences, each
  // counted once, for 8 characters.
  ASSERT_TRUE(d.splice_text(t, 0, 0, "h\xc3\xa9llo \xf0\x9f\x98\x80!"));
  EXPECT_EQ(*d.length(t), 8u);
  // Replaces the character at 1, then the multi-byte character at 6 with "world", giving 12 plain
  // characters.
  ASSERT_TRUE(d.splice_text(t, 1, 1, "e"));
  ASSERT_TRUE(d.splice_text(t, 6, 1, "world"));
  EXPECT_EQ(text_of(d, t), "hello world!");
  // Inserting at 13 is past the end of 12; deleting 3 from 10 would reach 13, so both fail and the
  // text is unchanged.
  EXPECT_FALSE(d.splice_text(t, 13, 0, "x"));
  EXPECT_FALSE(d.splice_text(t, 10, 3, ""));
  // get on a text returns the single character at that index as a string scalar.
  EXPECT_EQ(*(*d.get(t, 4))->scalar(), ScalarValue("o"));
  EXPECT_EQ(text_of(d, t), "hello world!");
}

TEST(Text, ConcurrentTypingAtOnePlaceDoesNotInterleave) {
  struct Case {
    std::string name;
    bool backwards;
  };
  // Forwards types each letter after the one before; backwards types every letter at position 1 in
  // reverse order, so the word still reads correctly.
  for (const Case& c : {Case{"forwards", false}, Case{"backwards", true}}) {
    TextPair p("[]");
    const std::string a_word = "alpha", b_word = "omega";
    for (std::size_t i = 0; i < a_word.size(); ++i) {
      ASSERT_TRUE(p.a.splice_text(p.text, 1 + (c.backwards ? 0 : i), 0,
                                  a_word.substr(c.backwards ? a_word.size() - 1 - i : i, 1)));
      ASSERT_TRUE(p.b.splice_text(p.text, 1 + (c.backwards ? 0 : i), 0,
                                  b_word.substr(c.backwards ? b_word.size() - 1 - i : i, 1)));
      // Committing after each letter makes every letter its own change, so merging could
      // interleave single letters if the order rule were wrong.
      p.a.commit(), p.b.commit();
    }
    p.sync();
    const std::string got = text_of(p.a, p.text);
    EXPECT_EQ(got, text_of(p.b, p.text)) << c.name;
    // Either word may come first, but each must stay whole.
    EXPECT_TRUE(got == "[alphaomega]" || got == "[omegaalpha]") << c.name << ": " << got;
  }
}

TEST(Text, ConcurrentEditsAroundDeletionsConverge) {
  TextPair p("hello world");
  // a rewrites "hello " while b replaces " world" and then types ">" at the start, so both edits
  // touch the same deleted characters.
  ASSERT_TRUE(p.a.splice_text(p.text, 0, 6, "HELLO "));
  ASSERT_TRUE(p.b.splice_text(p.text, 5, 6, ", there"));
  ASSERT_TRUE(p.b.splice_text(p.text, 0, 0, ">"));
  p.a.commit(), p.b.commit();
  p.sync();
  EXPECT_EQ(text_of(p.a, p.text), text_of(p.b, p.text));
  // Both inserts at the start sit before the deleted "h"; b's ">" has the higher counter (b
  // made two ops before it) and concurrent inserts at one place go newest first.
  EXPECT_EQ(text_of(p.a, p.text), ">HELLO , there");
}

TEST(Marks, SpansFollowTheLaterMarkAndTheExpandRule) {
  Document d(actor("a"));
  const ObjId t = *d.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(d.splice_text(t, 0, 0, "0123456789"));
  // Trace on "0123456789": bold [2,6); link x [4,8); link y [5,7) overrides x there; removing bold
  // from [3,4) splits bold, leaving x visible only at [4,5) and [7,8).
  ASSERT_TRUE(d.mark(t, 2, 6, "bold", true, ExpandMark::None));
  ASSERT_TRUE(d.mark(t, 4, 8, "link", "x", ExpandMark::Both));
  ASSERT_TRUE(d.mark(t, 5, 7, "link", "y", ExpandMark::After));
  ASSERT_TRUE(d.unmark(t, 3, 4, "bold", ExpandMark::None));
  EXPECT_EQ(
      *d.marks(t),
      (std::vector<MarkSpan>{
          {"bold", true, 2, 3}, {"bold", true, 4, 6}, {"link", "x", 4, 5}, {"link", "y", 5, 7}, {"link", "x", 7, 8}}));
  // Typing at the edges: bold (None) does not grow, link x (Both) grows at its start.
  ASSERT_TRUE(d.splice_text(t, 6, 0, "_"));  // end of bold
  // Each insert shifts later spans by one: after the first, y grows to [5,8) because the insert
  // falls inside it; after the second, everything from 2 onwards moves up by one.
  ASSERT_TRUE(d.splice_text(t, 2, 0, "_"));  // start of bold
  // Start of link x; also just after the removed range, which does not grow, so it is bold.
  ASSERT_TRUE(d.splice_text(t, 5, 0, "+"));
  // After the third insert at 5: bold [5,8) and x [5,7) both take it, y becomes [7,10) and the
  // last x [10,11).
  EXPECT_EQ(*d.marks(t), (std::vector<MarkSpan>{{"bold", true, 3, 4},
                                                {"bold", true, 5, 8},
                                                {"link", "x", 5, 7},
                                                {"link", "y", 7, 10},
                                                {"link", "x", 10, 11}}));
  // A mark ending past the text, one whose start exceeds its end, and one with a floating-point
  // value are refused; an empty range at 3 is accepted.
  EXPECT_FALSE(d.mark(t, 5, 40, "bold", true, ExpandMark::None));
  EXPECT_FALSE(d.mark(t, 5, 4, "bold", true, ExpandMark::None));
  EXPECT_FALSE(d.mark(t, 1, 2, "bold", 1.5, ExpandMark::None));
  ASSERT_TRUE(d.mark(t, 3, 3, "bold", true, ExpandMark::None));
  auto loaded = Document::load(d.save());
  // Marks, including the empty one, survive a save and load unchanged.
  EXPECT_EQ(*loaded->marks(t), *d.marks(t));
}

TEST(Marks, DeletedTextShrinksSpansAndConcurrentMarksMerge) {
  TextPair p("abcdefgh");
  ASSERT_TRUE(p.a.mark(p.text, 0, 4, "em", true, ExpandMark::None));
  ASSERT_TRUE(p.b.mark(p.text, 2, 6, "strong", true, ExpandMark::None));
  // b deletes "bc", leaving "adefgh": em covered a..d and keeps a,d at [0,2); strong covered c..f
  // and keeps d,e,f at [1,4).
  ASSERT_TRUE(p.b.splice_text(p.text, 1, 2, ""));
  p.a.commit(), p.b.commit();
  p.sync();
  const std::vector<MarkSpan> want = {{"em", true, 0, 2}, {"strong", true, 1, 4}};
  EXPECT_EQ(*p.a.marks(p.text), want);
  EXPECT_EQ(*p.b.marks(p.text), want);
}

TEST(Transactions, CommitRollbackAndPendingOps) {
  Document d(actor("a"));
  // With nothing pending, commit makes no change and returns no hash.
  EXPECT_EQ(d.commit(), std::nullopt);
  ASSERT_TRUE(d.put(kRoot, "k", 1));
  const ObjId t = *d.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(d.splice_text(t, 0, 0, "abc"));
  // Five ops: one put, one object creation, and three inserted characters.
  EXPECT_EQ(d.pending_ops(), 5u);
  // The message and time passed to commit are stored on the change and read back below.
  auto h = d.commit("first", 1234);
  ASSERT_TRUE(h);
  EXPECT_EQ(d.heads(), std::vector<ChangeHash>{*h});
  auto c = d.get_change_by_hash(*h);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message, "first");
  EXPECT_EQ(c->time, 1234);
  // The first change of an actor has seq 1 and its ops start at counter 1.
  EXPECT_EQ(c->seq, 1u);
  EXPECT_EQ(c->start_op, 1u);
  EXPECT_EQ(c->op_count, 5u);
  EXPECT_EQ(c->actor, actor("a"));

  ASSERT_TRUE(d.put(kRoot, "k", 2));
  ASSERT_TRUE(d.splice_text(t, 1, 1, "XY"));
  ASSERT_TRUE(d.put_object(kRoot, "new", ObjType::Map));
  // Five ops are undone: one put, one delete and two inserts from the splice, and one object
  // creation.
  EXPECT_EQ(d.rollback(), 5u);
  EXPECT_EQ(d.pending_ops(), 0u);
  EXPECT_EQ(scalar(d, kRoot, "k"), ScalarValue(1));
  EXPECT_EQ(text_of(d, t), "abc");
  EXPECT_FALSE(d.get(kRoot, "new")->has_value());
  // Rollback leaves the committed heads and the values they hold as they were.
  EXPECT_EQ(d.heads(), std::vector<ChangeHash>{*h});
  ASSERT_TRUE(d.put(kRoot, "k", 3));
  auto h2 = d.commit();
  ASSERT_TRUE(h2);
  // The next commit after a rollback still takes seq 2 and depends on the first change.
  EXPECT_EQ(d.get_change_by_hash(*h2)->seq, 2u);
  EXPECT_EQ(d.get_change_by_hash(*h2)->deps, std::vector<ChangeHash>{*h});
  EXPECT_EQ(d.get_changes().size(), 2u);
}

TEST(Actors, HexFormsAndSetActor) {
  // The hex form is lower case, while from_hex also accepts upper case.
  EXPECT_EQ(ActorId("\x01\xab").to_hex_string(), "01ab");
  EXPECT_EQ(*ActorId::from_hex("01AB"), ActorId("\x01\xab"));
  EXPECT_FALSE(ActorId::from_hex("0g"));
  // Two random actors compared as unequal checks that they are not fixed.
  EXPECT_NE(ActorId::random(), ActorId::random());
  Document d;
  // A document made without an actor gets a random one of 16 bytes.
  EXPECT_EQ(d.actor().bytes().size(), 16u);
  d.set_actor(actor("Claude"));
  ASSERT_TRUE(d.put(kRoot, "k", 1));
  // The put stays in an open transaction, so no change exists yet.
  EXPECT_EQ(d.get_changes().size(), 0u);
  d.set_actor(actor("other"));  // commits under the old actor
  ASSERT_EQ(d.get_changes().size(), 1u);
  EXPECT_EQ(d.get_changes()[0].actor, actor("Claude"));
  // A change hash round-trips through its hex form.
  auto h = ChangeHash::from_hex(d.heads()[0].to_hex_string());
  EXPECT_EQ(*h, d.heads()[0]);
}

TEST(Sync, IncrementalSavesCarryOnlyNewChanges) {
  Document a(actor("aa"));
  // A document with no changes yields an empty incremental save.
  EXPECT_TRUE(a.save_incremental().empty());
  ASSERT_TRUE(a.put(kRoot, "k", 1));
  const Bytes first = a.save_incremental();  // commits the open transaction
  EXPECT_FALSE(first.empty());
  // A second incremental save with no new edits is empty, since the first already carried them.
  EXPECT_TRUE(a.save_incremental().empty());
  ASSERT_TRUE(a.put(kRoot, "k", 2));
  a.commit();
  const Bytes second = a.save_incremental();

  Document b(actor("bb"));
  // The second change depends on the first, so it is held back and counted as not applied.
  EXPECT_EQ(*b.load_incremental(second), 0u);  // waits for `first`
  EXPECT_EQ(b.get_missing_deps({}), std::vector<ChangeHash>{a.get_changes()[0].hash});
  // Loading the first change applies both it and the waiting second one, giving a count of 2 and k
  // = 2.
  EXPECT_EQ(*b.load_incremental(first), 2u);
  EXPECT_EQ(scalar(b, kRoot, "k"), ScalarValue(2));
  EXPECT_TRUE(b.get_missing_deps({}).empty());
  const auto heads = b.heads();
  // Loading changes already held, whether as a chunk or as a full save, applies nothing and leaves
  // heads unchanged.
  EXPECT_EQ(*b.load_incremental(first), 0u);
  EXPECT_EQ(*b.load_incremental(a.save()), 0u);
  EXPECT_EQ(b.heads(), heads);
  EXPECT_EQ(heads, a.heads());
  EXPECT_EQ(b.get_missing_deps(a.heads()), std::vector<ChangeHash>{});
  // A hash not in the document is reported as missing when asked for as a head.
  ChangeHash unknown;
  unknown.bytes[0] = 1;
  EXPECT_EQ(b.get_missing_deps(std::vector<ChangeHash>{unknown}), std::vector<ChangeHash>{unknown});

  // After a load, the next incremental save is empty until the document is edited.
  auto c = Document::load(a.save());
  ASSERT_TRUE(c);
  // A loaded document's history counts as already saved, so the first incremental save after load
  // is empty.
  EXPECT_TRUE(c->save_incremental().empty());
  ASSERT_TRUE(c->merge(b));
  ASSERT_TRUE(c->put(kRoot, "c", 1));
  EXPECT_FALSE(c->save_incremental().empty());
}

TEST(Sync, CorruptOrForeignBytesAreErrorsAndChangeNothing) {
  Document a(actor("aa"));
  const ObjId t = *a.put_object(kRoot, "t", ObjType::Text);
  // The long repeated text makes the saved bytes include a compressed section, so corruption is
  // tested there too.
  ASSERT_TRUE(a.splice_text(t, 0, 0,
                            "some text that is long enough to be compressed by the saver, "
                            "repeated repeated repeated repeated repeated repeated repeated"));
  const Bytes saved = a.save();
  // Flipping one bit in every seventh byte must always make load fail; truncations at four lengths
  // must fail too.
  for (std::size_t i = 0; i < saved.size(); i += 7) {
    Bytes bad = saved;
    bad[i] ^= 0x20;
    EXPECT_FALSE(Document::load(bad)) << "flipped byte " << i;
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, saved.size() / 2, saved.size() - 1})
    EXPECT_FALSE(Document::load(ByteView(saved.data(), n))) << n;
  Document b(actor("bb"));
  ASSERT_TRUE(b.put(kRoot, "k", 1));
  b.commit();
  const auto heads = b.heads();
  Bytes bad = saved;
  bad[bad.size() / 2] ^= 1;
  // A corrupted full save and a non-document byte string must both fail without touching b's heads
  // or keys.
  EXPECT_FALSE(b.load_incremental(bad));
  const std::string junk = "{\"not\": \"a document\"}";
  EXPECT_FALSE(b.load_incremental(ByteView(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())));
  EXPECT_EQ(b.heads(), heads);
  EXPECT_EQ(*b.keys(kRoot), std::vector<std::string>{"k"});
}

// A change set whose second change is well-formed but names an object that does not exist:
// the first change must not stay applied either.
TEST(Sync, AChangeThatDoesNotApplyUndoesTheWholeChangeSet) {
  Document a(actor("aa"));
  ASSERT_TRUE(a.put(kRoot, "x", 1));
  a.commit();
  // Splits the incremental save into chunks and reads the first: a change count of 1, then that
  // change's bytes.
  const auto chunks = *detail::parse_chunks(a.save_incremental());
  detail::Reader r(chunks.at(0).payload);
  ASSERT_EQ(r.uleb(), 1u);
  const ByteView first = r.bytes();

  detail::DecodedChange bad;
  // Actor 0 is the index into the actor table passed to encode_change; seq 2 and start_op 2 follow
  // the first change, whose one op used counter 1.
  bad.actor = 0;
  bad.seq = 2;
  bad.start_op = 2;
  bad.deps = a.heads();
  detail::Op op;
  op.kind = detail::OpKind::MapPut;
  // No op with id {99,0} created an object, so this put names an unknown object.
  op.obj = detail::OpId{99, 0};
  op.key = "y";
  op.value = 2;
  bad.ops.push_back(op);
  const Bytes second = detail::encode_change(bad, {actor("aa")});
  detail::Writer w;
  // The set lists its change count, then the valid first change and the bad second one, framed as
  // a Changes chunk.
  w.uleb(2);
  w.bytes(first);
  w.bytes(second);
  const Bytes set = detail::frame_chunk(detail::ChunkKind::Changes, w.out());

  Document b(actor("bb"));
  ASSERT_TRUE(b.put(kRoot, "b", true));
  b.commit();
  const auto heads = b.heads();
  const Bytes saved = b.save();
  // Applying the set must fail as a whole, leaving b byte-identical to its earlier save, with the
  // same heads and keys.
  auto res = b.load_incremental(set);
  ASSERT_FALSE(res);
  // Not even the actor of the refused changes stays behind.
  EXPECT_EQ(b.save(), saved);
  EXPECT_NE(res.error().to_string().find("unknown object"), std::string::npos) << res.error().to_string();
  EXPECT_EQ(b.heads(), heads);
  EXPECT_EQ(*b.keys(kRoot), std::vector<std::string>{"b"});
  // A full load of the same set fails too.
  EXPECT_FALSE(Document::load(set));
  // The valid change alone still applies afterwards.
  EXPECT_EQ(*b.merge(a), 1u);
  EXPECT_EQ(*b.keys(kRoot), (std::vector<std::string>{"b", "x"}));
}

// A paste of one character a million times is an ordinary change that compresses by far more
// than a thousand to one. Every replica takes it in every form, and what is typed after it.
TEST(Sync, AMillionCharacterPasteTravelsInEveryForm) {
  Document a(actor("aa"));
  const ObjId t = *a.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(a.splice_text(t, 0, 0, "intro"));
  a.commit();
  Document by_changes = *Document::load(a.save());
  Document by_merge(actor("cc"));
  ASSERT_TRUE(by_merge.merge(a));
  (void)a.save_incremental();

  const std::string paste(1'000'000, 'x');
  ASSERT_TRUE(a.splice_text(t, 5, 0, paste));
  a.commit();
  const Bytes change_set = a.save_incremental();
  // The change set must be more than a thousand times smaller than the million characters.
  EXPECT_LT(change_set.size() * 1000, paste.size());
  EXPECT_EQ(*by_changes.load_incremental(change_set), 1u);
  // Typing at the start after the paste checks that edits after it still reach every replica.
  ASSERT_TRUE(a.splice_text(t, 0, 0, "Claude: "));
  a.commit();
  EXPECT_EQ(*by_changes.load_incremental(a.save_incremental()), 1u);
  // by_merge has neither the paste nor the prefix yet, so merge applies two changes.
  EXPECT_EQ(*by_merge.merge(a), 2u);
  auto by_load = Document::load(a.save());
  ASSERT_TRUE(by_load) << by_load.error().to_string();

  const std::string want = "Claude: intro" + paste;
  for (const Document* d : {&by_changes, &by_merge, &*by_load}) {
    // EXPECT_TRUE on a comparison keeps a failure from printing million-character strings, which
    // EXPECT_EQ would.
    EXPECT_TRUE(text_of(*d, t) == want);
    EXPECT_EQ(d->heads(), a.heads());
  }
}

// A load keeps the elements of texts and lists in a table by id while it replays their history.
// Ids spread out (many other operations between inserts), or far apart (a change may start its
// ids anywhere past the ones before it), make the table large or give it up part way through;
// either way the document loads as it was, and nothing is sized by the distance.
TEST(Sync, SequencesWhoseIdsAreScatteredLoadAsTheyWere) {
  // With 200 puts between inserts, the op counters of neighbouring text elements lie far apart;
  // with 0 they are packed.
  for (int others_between : {0, 200}) {
    SCOPED_TRACE(others_between);
    Document d(actor("aa"));
    const ObjId t = *d.put_object(kRoot, "text", ObjType::Text);
    const ObjId l = *d.put_object(kRoot, "list", ObjType::List);
    for (int i = 0; i < 1500; ++i) {
      const std::size_t len = *d.length(t);
      // Multiplying by 7919 spreads insert positions over the current text, so elements land in
      // scrambled order.
      ASSERT_TRUE(d.splice_text(t, (static_cast<std::size_t>(i) * 7919) % (len + 1), 0, "ab"));
      if (i % 5 == 0) {
        ASSERT_TRUE(d.insert(l, *d.length(l) / 2, std::int64_t{i}));
      }
      // Every eleventh round deletes two characters from a third of the way in, so the load must
      // replay deletions too.
      if (i % 11 == 0 && len > 3) {
        ASSERT_TRUE(d.splice_text(t, len / 3, 2, ""));
      }
      for (int k = 0; k < others_between; ++k) ASSERT_TRUE(d.put(kRoot, "n", std::int64_t{k}));
      // Committing only every third round puts several rounds of ops in one change.
      if (i % 3 == 0) d.commit();
    }
    // A mark over scattered elements must also load onto the same characters.
    ASSERT_TRUE(d.mark(t, 2, 40, "bold", true, ExpandMark::After));
    d.commit();
    auto loaded = Document::load(d.save());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_TRUE(text_of(*loaded, t) == text_of(d, t));
    EXPECT_EQ(*loaded->marks(t), *d.marks(t));
    EXPECT_EQ(*loaded->values(l), *d.values(l));
    EXPECT_EQ(loaded->heads(), d.heads());
  }
}

TEST(Sync, InsertsWhoseIdsLieFarApartLoadAsTheyWere) {
  Document a(actor("aa"));
  // The put creates op 1 and the splice uses ops 2 to 6, so {1,0} names the text and {6,0} the
  // "o".
  const ObjId t = *a.put_object(kRoot, "text", ObjType::Text);  // op 1
  ASSERT_TRUE(a.splice_text(t, 0, 0, "hello"));                 // ops 2..6
  a.commit();
  // Changes that start their ids far past the last ones, each typing after the one before.
  detail::Writer set;
  set.uleb(40);
  std::vector<ChangeHash> deps = a.heads();
  detail::OpId after{6, 0};
  std::uint64_t start = 1;
  // Each change starts 2^40 counters past the one before and inserts one "x" after the character
  // the previous change inserted.
  for (std::uint64_t k = 0; k < 40; ++k) {
    detail::DecodedChange c;
    c.actor = 0;
    c.seq = 2 + k;
    start += std::uint64_t{1} << 40;
    c.start_op = start;
    c.deps = deps;
    detail::Op op;
    op.kind = detail::OpKind::TextInsert;
    op.obj = detail::OpId{1, 0};
    op.elem = after;
    op.text = U"x";
    c.ops.push_back(op);
    const Bytes raw = detail::encode_change(c, {actor("aa")});
    set.bytes(raw);
    // Each change depends on the one before, so the 40 apply in a chain.
    deps = {detail::hash_change(raw)};
    // The inserted character's id is the change's first op, start with actor index 0.
    after = detail::OpId{start, 0};
  }
  const Bytes changes = detail::frame_chunk(detail::ChunkKind::Changes, set.out());
  Document replica = *Document::load(a.save());
  // All 40 changes apply, adding 40 "x" after "hello".
  ASSERT_EQ(*replica.load_incremental(changes), 40u);
  EXPECT_EQ(text_of(replica, t), "hello" + std::string(40, 'x'));
  // A full save followed by a Changes chunk must also load, giving the same text and heads.
  Bytes both = a.save();
  both.insert(both.end(), changes.begin(), changes.end());
  for (const Bytes& saved : {replica.save(), both}) {
    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(text_of(*loaded, t), text_of(replica, t));
    EXPECT_EQ(loaded->heads(), replica.heads());
  }
}

TEST(Sync, EmptyDocumentsSaveAndLoad) {
  Document a(actor("aa"));
  auto loaded = Document::load(a.save());
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // An empty document saves and loads with no heads and an empty root, and loading no bytes
  // applies nothing.
  EXPECT_TRUE(loaded->heads().empty());
  EXPECT_EQ(*loaded->length(kRoot), 0u);
  EXPECT_EQ(*a.load_incremental({}), 0u);
}

TEST(Sync, MergeIsIdempotentAndOrderFree) {
  Document a(actor("aa")), b(actor("bb")), c(actor("cc"));
  const ObjId l = *a.put_object(kRoot, "l", ObjType::List);
  a.commit();
  ASSERT_TRUE(b.merge(a));
  ASSERT_TRUE(c.merge(a));
  ASSERT_TRUE(a.insert(l, 0, "a"));
  ASSERT_TRUE(b.insert(l, 0, "b"));
  ASSERT_TRUE(c.insert(l, 0, "c"));
  ASSERT_TRUE(b.put(kRoot, "x", 1));
  // Three concurrent inserts at index 0, plus a put on b, give changes that each replica merges in
  // a different order.
  a.commit(), b.commit(), c.commit();
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(a.merge(c));
  ASSERT_TRUE(c.merge(b));
  ASSERT_TRUE(c.merge(a));
  ASSERT_TRUE(b.merge(c));
  const auto heads = a.heads();
  // Merging b again adds nothing, so merge returns 0 and heads stay the same.
  EXPECT_EQ(*a.merge(b), 0u);
  EXPECT_EQ(a.heads(), heads);
  EXPECT_EQ(b.heads(), heads);
  EXPECT_EQ(c.heads(), heads);
  // All three replicas must order the three concurrent inserts identically.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*(*a.get(l, i))->scalar(), *(*b.get(l, i))->scalar());
    EXPECT_EQ(*(*a.get(l, i))->scalar(), *(*c.get(l, i))->scalar());
  }
}

}  // namespace
}  // namespace quern::crdt
