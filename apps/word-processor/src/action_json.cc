/*
 * Converts word-processor actions and their parts to and from JSON. Each record's fields are
 * listed once; the list becomes a const `each` for writing and a mutable `each` for reading, so
 * both directions use the same keys in the same order. Variants are written as a one-member object
 * named after the alternative, for example {"Int": 5}, and whole actions as {"SpliceText": {...}}.
 * Reading picks an overload by target type through `read_value`, carrying a `where` path that
 * grows with each member and element so errors name the exact value.
 */
#include "apps/word-processor/src/action_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quern::word_processor {

namespace {

// ---- The fields of each record, in declaration order. `each(record, f)` calls
// f(name, member) for every field; one list serves writing (const) and reading.
#define QUERN_RECORD_FIELDS(Type, ...) \
  template <typename F>                \
  void each(const Type& s, F&& f) {    \
    __VA_ARGS__                        \
  }                                    \
  template <typename F>                \
  void each(Type& s, F&& f) {          \
    __VA_ARGS__                        \
  }

// The quoted names are the JSON keys in both directions, so renaming one changes what is written
// and what is accepted. `table_edit::Delete` has no fields; its `(void)` casts keep the unused
// parameters quiet.
QUERN_RECORD_FIELDS(Span, f("block", s.block); f("start", s.start); f("end", s.end);)
QUERN_RECORD_FIELDS(MarkSpan, f("start", s.start); f("end", s.end); f("name", s.name); f("value", s.value);)
QUERN_RECORD_FIELDS(ClipBlock, f("kind", s.kind); f("text", s.text); f("marks", s.marks); f("level", s.level);
                    f("ordered", s.ordered); f("align", s.align);)
QUERN_RECORD_FIELDS(TocTarget, f("heading", s.heading); f("level", s.level); f("text", s.text); f("page", s.page);)
QUERN_RECORD_FIELDS(table_edit::InsertRow, f("at", s.at);)
QUERN_RECORD_FIELDS(table_edit::InsertColumn, f("at", s.at);)
QUERN_RECORD_FIELDS(table_edit::DeleteRow, f("row", s.row);)
QUERN_RECORD_FIELDS(table_edit::DeleteColumn, f("column", s.column);)
QUERN_RECORD_FIELDS(table_edit::Delete, (void)s; (void)f;)

QUERN_RECORD_FIELDS(SpliceText, f("region", s.region); f("block", s.block); f("at", s.at); f("del", s.del);
                    f("ins", s.ins);)
QUERN_RECORD_FIELDS(ReplaceSelection, f("region", s.region); f("start_block", s.start_block); f("start", s.start);
                    f("end_block", s.end_block); f("end", s.end); f("ins", s.ins);)
QUERN_RECORD_FIELDS(SetMark, f("region", s.region); f("spans", s.spans); f("name", s.name); f("value", s.value);
                    f("also_clear", s.also_clear);)
QUERN_RECORD_FIELDS(SetParagraphStyle, f("region", s.region); f("blocks", s.blocks); f("kind", s.kind);
                    f("level", s.level); f("ordered", s.ordered);)
QUERN_RECORD_FIELDS(ApplyNamedStyle, f("region", s.region); f("blocks", s.blocks); f("style", s.style);
                    f("kind", s.kind); f("level", s.level); f("ordered", s.ordered);)
QUERN_RECORD_FIELDS(SetBlockAttr, f("region", s.region); f("blocks", s.blocks); f("key", s.key); f("value", s.value);)
QUERN_RECORD_FIELDS(SetPageMargins, f("top", s.top); f("right", s.right); f("bottom", s.bottom); f("left", s.left);)
QUERN_RECORD_FIELDS(SetStyleProperty, f("style", s.style); f("key", s.key); f("value", s.value);)
QUERN_RECORD_FIELDS(DeleteStyle, f("style", s.style); f("fallback_blocks", s.fallback_blocks);)
QUERN_RECORD_FIELDS(SetImageCrop, f("block", s.block); f("left", s.left); f("top", s.top); f("right", s.right);
                    f("bottom", s.bottom);)
QUERN_RECORD_FIELDS(SetImageSize, f("block", s.block); f("width", s.width); f("height", s.height);)
QUERN_RECORD_FIELDS(SetImagePlacement, f("block", s.block); f("anchor", s.anchor); f("wrap", s.wrap); f("x", s.x);
                    f("y", s.y); f("page", s.page);)
QUERN_RECORD_FIELDS(InsertTable, f("after", s.after); f("rows", s.rows); f("cols", s.cols);)
QUERN_RECORD_FIELDS(EditTable, f("table", s.table); f("edit", s.edit);)
QUERN_RECORD_FIELDS(InsertImage, f("block", s.block); f("at", s.at); f("bytes", s.bytes); f("width", s.width);
                    f("height", s.height);)
QUERN_RECORD_FIELDS(InsertPageBreak, f("region", s.region); f("block", s.block); f("at", s.at);)
QUERN_RECORD_FIELDS(SplitBlock, f("region", s.region); f("block", s.block); f("at", s.at); f("kind", s.kind);
                    f("ordered", s.ordered);)
QUERN_RECORD_FIELDS(InsertField, f("region", s.region); f("block", s.block); f("at", s.at); f("field", s.field);)
QUERN_RECORD_FIELDS(GenerateToc, f("entries", s.entries);)
QUERN_RECORD_FIELDS(PasteFragment, f("region", s.region); f("start_block", s.start_block); f("start", s.start);
                    f("end_block", s.end_block); f("end", s.end); f("blocks", s.blocks);
                    f("adopt_first_style", s.adopt_first_style);)
QUERN_RECORD_FIELDS(InsertParagraph, f("after", s.after); f("text", s.text);)
QUERN_RECORD_FIELDS(RemoveBlocks, f("blocks", s.blocks);)
QUERN_RECORD_FIELDS(ReplaceBody, f("markdown", s.markdown);)
QUERN_RECORD_FIELDS(AcceptChanges, f("id", s.id);)
QUERN_RECORD_FIELDS(RejectChanges, f("id", s.id);)
QUERN_RECORD_FIELDS(ResolveComment, f("id", s.id);)
QUERN_RECORD_FIELDS(AddComment, f("block", s.block); f("start", s.start); f("end", s.end); f("author", s.author);
                    f("date", s.date); f("text", s.text);)
QUERN_RECORD_FIELDS(ReplyToComment, f("comment", s.comment); f("author", s.author); f("date", s.date);
                    f("text", s.text);)

#undef QUERN_RECORD_FIELDS

template <typename T>
concept Record = requires(const T& t) {
  // Only types with a listed field set satisfy this, so the generic record overloads of `write`
  // and `read` never capture scalars, optionals or vectors.
  each(t, [](std::string_view, const auto&) {});
};

// ---- Writing

Json write(const std::string& v) { return Json(v); }
Json write(std::uint64_t v) { return Json(v); }
Json write(std::int64_t v) { return Json(v); }
// A one-byte integer is widened so it is written as a number.
Json write(std::uint8_t v) { return Json(static_cast<std::uint64_t>(v)); }
Json write(bool v) { return Json(v); }
// Non-finite values become null; reading null gives NaN, so infinities come back as NaN.
Json write(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json write(Region v) { return Json(std::string(folio::model::to_string(v))); }
// Declared ahead so the templates below find these overloads by ordinary lookup.
Json write(const MarkValue& v);
Json write(const AttrValue& v);
Json write(const TableEdit& v);
template <Record T>
Json write(const T& record);

template <typename T>
Json write(const std::optional<T>& v) {
  // An absent value is written as null.
  return v ? write(*v) : Json(nullptr);
}
template <typename T>
Json write(const std::vector<T>& v) {
  Json out = Json::array();
  for (const T& e : v) out.push_back(write(e));
  return out;
}

template <Record T>
Json write(const T& record) {
  Json out = Json::object();
  // Members are written under their listed names, in listed order.
  each(record, [&](std::string_view name, const auto& member) { out[std::string(name)] = write(member); });
  return out;
}

Json write(const MarkValue& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using X = std::decay_t<decltype(x)>;
        // Each alternative becomes a one-member object, for example an integer 3 becomes {"Int":
        // 3}.
        if constexpr (std::is_same_v<X, bool>) return json_one_member("Bool", write(x));
        if constexpr (std::is_same_v<X, std::int64_t>) return json_one_member("Int", write(x));
        if constexpr (std::is_same_v<X, std::string>) return json_one_member("Str", write(x));
      },
      v);
}

Json write(const AttrValue& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) return json_one_member("Bool", write(x));
        if constexpr (std::is_same_v<X, std::int64_t>) return json_one_member("Int", write(x));
        // A non-finite float is written as {"Float": null}.
        if constexpr (std::is_same_v<X, double>) return json_one_member("Float", write(x));
        if constexpr (std::is_same_v<X, std::string>) return json_one_member("Str", write(x));
      },
      v);
}

Json write(const TableEdit& v) {
  // Delete is written as the bare string of its name; the other edits become objects such as
  // {"DeleteRow": {"row": 2}}.
  if (std::holds_alternative<table_edit::Delete>(v)) return Json(std::string(table_edit::Delete::kName));
  return std::visit([](const auto& e) { return json_one_member(std::decay_t<decltype(e)>::kName, write(e)); }, v);
}

// ---- Reading. `where` names the value for errors ("SpliceText.at", "SetMark.spans[2].end").

// Errors say what was found instead ("SpliceText.at: expected an unsigned integer, found a string").
constexpr JsonFound kActionFound = JsonFound::Said;

// Builds the "expected …, found …" error for `where`.
std::unexpected<Error> wrong(const std::string& where, std::string_view expected, const Json& j) {
  return json_expected(where, expected, j, kActionFound);
}

// Carries the target type so each `read` overload is chosen by exact type rather than by
// conversions between types.
template <typename T>
struct Tag {};

template <JsonScalar T>
Result<void> read(const Json& j, T& out, const std::string& where, Tag<T>) {
  // Scalars of the `JsonScalar` kinds are read by the shared JSON helper, with the same error
  // wording.
  return read_json_into(j, out, where, kActionFound);
}

Result<void> read(const Json& j, double& out, const std::string& where, Tag<double>) {
  // Null reads as NaN, the inverse of how non-finite values are written.
  if (j.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  if (!j.is_number()) return wrong(where, "a number", j);
  out = j.get<double>();
  return {};
}

Result<void> read(const Json& j, Region& out, const std::string& where, Tag<Region>) {
  if (!j.is_string()) return wrong(where, "\"Body\", \"Header\" or \"Footer\"", j);
  auto r = folio::model::parse_region(j.get_ref<const std::string&>());
  // The error quotes the string that was found.
  if (!r)
    return fail(where + ": \"" + j.get<std::string>() + "\" is not a region (\"Body\", \"Header\" or \"Footer\")");
  out = *r;
  return {};
}

template <typename T>
Result<void> read_value(const Json& j, T& out, const std::string& where);

template <typename T>
Result<void> read(const Json& j, std::vector<T>& out, const std::string& where, Tag<std::vector<T>>) {
  // Each element is read through `read_value`, with the element's own path from `read_json_array`.
  return read_json_array(j, out, where, kActionFound,
                         [](const Json& v, T& element, const std::string& at) { return read_value(v, element, at); });
}

template <typename T>
Result<void> read(const Json& j, std::optional<T>& out, const std::string& where, Tag<std::optional<T>>) {
  // Each present value is read through `read_value`.
  return read_json_optional(j, out, where,
                            [](const Json& v, T& inner, const std::string& at) { return read_value(v, inner, at); });
}

Result<void> read(const Json& j, MarkValue& out, const std::string& where, Tag<MarkValue>) {
  // `QUERN_TRY` returns the error early when the value is not an object with a single member.
  auto [name, value] = QUERN_TRY(json_single_member(j, where, "\"Bool\", \"Int\" or \"Str\""));
  // `emplace` switches the variant to the named alternative, and the read fills it under a path
  // such as "where.Bool".
  if (name == "Bool") return read_value(*value, out.emplace<bool>(), where + ".Bool");
  if (name == "Int") return read_value(*value, out.emplace<std::int64_t>(), where + ".Int");
  if (name == "Str") return read_value(*value, out.emplace<std::string>(), where + ".Str");
  return fail(where + ": \"" + name + "\" is not a mark value (\"Bool\", \"Int\" or \"Str\")");
}

Result<void> read(const Json& j, AttrValue& out, const std::string& where, Tag<AttrValue>) {
  auto [name, value] = QUERN_TRY(json_single_member(j, where, "\"Bool\", \"Int\", \"Float\" or \"Str\""));
  if (name == "Bool") return read_value(*value, out.emplace<bool>(), where + ".Bool");
  if (name == "Int") return read_value(*value, out.emplace<std::int64_t>(), where + ".Int");
  if (name == "Float") return read_value(*value, out.emplace<double>(), where + ".Float");
  if (name == "Str") return read_value(*value, out.emplace<std::string>(), where + ".Str");
  return fail(where + ": \"" + name + "\" is not an attribute value (\"Bool\", \"Int\", \"Float\" or \"Str\")");
}

template <Record T>
Result<void> read(const Json& j, T& out, const std::string& where, Tag<T>) {
  // The member walker is handed the mutable `each`, so members are looked up by the listed names
  // and each one is read through `read_value`.
  return read_json_members(
      j, where, kActionFound, [&](auto&& f) { each(out, f); },
      [](const Json& v, auto& member, const std::string& at) { return read_value(v, member, at); });
}

// Reads `value` into the alternative of `out` named `name` (alternatives are records with a
// `kName`); false when no alternative has that name.
template <typename V, std::size_t I = 0>
Result<bool> read_alternative(const std::string& name, const Json& value, V& out, const std::string& where) {
  // Running past the last alternative means no name matched. This is reported as false, not as an
  // error, so the caller chooses the message.
  if constexpr (I == std::variant_size_v<V>) {
    return false;
  } else {
    using A = std::variant_alternative_t<I, V>;
    if (name != A::kName) return read_alternative<V, I + 1>(name, value, out, where);
    // At top level `where` is empty, so paths start at the alternative's name, for example
    // "SpliceText.at".
    QUERN_TRY(read_value(value, out.template emplace<I>(), where.empty() ? name : where + "." + name));
    return true;
  }
}

Result<void> read(const Json& j, TableEdit& out, const std::string& where, Tag<TableEdit>) {
  // Only the bare string form is taken for Delete.
  if (j.is_string() && j.get_ref<const std::string&>() == table_edit::Delete::kName) {
    out = table_edit::Delete{};
    return {};
  }
  auto [name, value] = QUERN_TRY(
      json_single_member(j, where, "\"InsertRow\", \"InsertColumn\", \"DeleteRow\", \"DeleteColumn\"; or \"Delete\""));
  // The object form {"Delete": …} is refused because the name is checked before any alternative is
  // tried.
  if (name != table_edit::Delete::kName && QUERN_TRY(read_alternative(name, *value, out, where))) return {};
  return fail(where + ": \"" + name + "\" is not a table edit");
}

template <typename T>
Result<void> read_value(const Json& j, T& out, const std::string& where) {
  // The one place where the overload is chosen; the templates above call this rather than `read`
  // directly.
  return read(j, out, where, Tag<T>{});
}

template <typename T>
Result<T> read_top(const Json& j, std::string_view name) {
  T out{};
  // The type name is the root of every error path, for example "Span.start".
  QUERN_TRY(read_value(j, out, std::string(name)));
  return out;
}

}  // namespace

Json to_json(const WordProcessorAction& action) {
  // An action is written as {"<kName>": {fields}}.
  return std::visit([](const auto& a) { return json_one_member(std::decay_t<decltype(a)>::kName, write(a)); }, action);
}
Json to_json(const Span& span) { return write(span); }
Json to_json(const MarkSpan& mark) { return write(mark); }
Json to_json(const ClipBlock& block) { return write(block); }
Json to_json(const TocTarget& target) { return write(target); }
Json to_json(const TableEdit& edit) { return write(edit); }
Json mark_value_to_json(const MarkValue& value) { return write(value); }
Json attr_value_to_json(const AttrValue& value) { return write(value); }

Result<WordProcessorAction> action_from_json(const Json& json) {
  const std::string where = "word-processor action";
  auto [name, value] = QUERN_TRY(json_single_member(json, where, "named after the operation"));
  WordProcessorAction action;
  // An empty `where` makes error paths start at the action's name.
  if (!QUERN_TRY(read_alternative(name, *value, action, std::string())))
    return fail("\"" + name + "\" is not a word-processor action");
  return action;
}

Result<WordProcessorAction> parse_action(std::string_view text) {
  // A parse failure is reported with context saying a word-processor action was being read.
  const Json json = QUERN_TRY_CTX(parse_json(text), "read a word-processor action");
  return action_from_json(json);
}

Result<Span> span_from_json(const Json& json) { return read_top<Span>(json, "Span"); }
Result<MarkSpan> mark_span_from_json(const Json& json) { return read_top<MarkSpan>(json, "MarkSpan"); }
Result<ClipBlock> clip_block_from_json(const Json& json) { return read_top<ClipBlock>(json, "ClipBlock"); }
Result<TocTarget> toc_target_from_json(const Json& json) { return read_top<TocTarget>(json, "TocTarget"); }
Result<TableEdit> table_edit_from_json(const Json& json) { return read_top<TableEdit>(json, "TableEdit"); }
Result<MarkValue> mark_value_from_json(const Json& json) { return read_top<MarkValue>(json, "MarkValue"); }
Result<AttrValue> attr_value_from_json(const Json& json) { return read_top<AttrValue>(json, "AttrValue"); }

}  // namespace quern::word_processor
