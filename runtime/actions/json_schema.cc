/*
 * Checks a JSON value against a small schema in two passes that share one Checker. The first pass,
 * validate, walks the whole schema and refuses over-deep nesting, malformed keywords, and patterns
 * that are too large or do not compile. The second pass, check, walks the value and relies on the
 * first: it dereferences type_names and compile results without testing them. Compiled patterns
 * are cached per Checker by their text, so the compile done while validating is reused for every
 * string and array item. estimate_pattern_states gives a rough upper size of a pattern's
 * automaton, and that size is used both to refuse a pattern and to bound each match by states
 * times text length.
 */
#include "runtime/actions/json_schema.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <unordered_set>
#include <vector>

#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"

namespace quern::actions::schema {
namespace {

// The names "type" may use. type_names returns views into this array, so the names it gives
// outlive the schema they came from.
constexpr std::string_view kTypeNames[] = {"string", "integer", "number", "boolean", "object", "array", "null"};

// Appends "s" for every count but one: plural(1, "item") is "1 item", and plural(0, "item") is "0
// items".
std::string plural(std::uint64_t n, std::string_view word) {
  std::string out = std::to_string(n) + " " + std::string(word);
  if (n != 1) out += "s";
  return out;
}

// The flags every pattern is compiled with: ECMAScript syntax, run by the breadth-first matcher
// so that matching is polynomial and does not recurse once per character of the text.
std::regex::flag_type pattern_flags() {
  auto flags = std::regex::ECMAScript;
#if defined(__GLIBCXX__)
  // This flag exists only in libstdc++. With other standard libraries the pattern is compiled with
  // plain ECMAScript flags.
  flags |= std::regex_constants::__polynomial;
#endif
  return flags;
}

// The standard library reads the number of a counted repetition ("{n,m}") or a back-reference
// ("\\n") into a long with no bound, so a long enough run of digits there overflows before the
// pattern is refused. More than nine digits is more than any pattern here can mean.
constexpr std::size_t kMaxPatternNumberDigits = 9;

// Finds a backslash or '{' followed by more than kMaxPatternNumberDigits digits. For example,
// "a{1234567890}" and "a{1,1234567890}" both give true, and "a{123456789}" gives false.
bool has_oversized_number(std::string_view p) {
  const auto digits_from = [&](std::size_t i) {
    std::size_t n = 0;
    while (i + n < p.size() && p[i + n] >= '0' && p[i + n] <= '9') ++n;
    return n;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (digits_from(i + 1) > kMaxPatternNumberDigits) return true;
      // Skips the escaped character, so an escaped brace such as "\{" is never read as the start
      // of a count.
      ++i;
    } else if (p[i] == '{') {
      const std::size_t low = digits_from(i + 1);
      if (low > kMaxPatternNumberDigits) return true;
      // The upper bound of "{n,m}" starts right after the low digits, and it is checked only when
      // a comma is there.
      const std::size_t comma = i + 1 + low;
      if (comma < p.size() && p[comma] == ',' && digits_from(comma + 1) > kMaxPatternNumberDigits) return true;
    }
  }
  return false;
}

// A cached compiled pattern. states holds the estimate plus 4 for the wrapper added around the
// pattern; check multiplies it by the text length to bound the work.
struct CompiledPattern {
  std::regex search;  // the pattern wrapped so that a whole-text match means "found somewhere"
  double states = 0;
};

// One check: the compiled patterns, shared by the items of an array.
class Checker {
 public:
  // Depth starts at 0 and grows only through "items", so more than kMaxSchemaDepth nested item
  // schemas are refused. A boolean schema needs no further checks. Returns the first problem
  // found, marked as broken.
  std::optional<Failure> validate(const Json& schema, std::string_view subject, int depth) {
    if (depth > kMaxSchemaDepth) return broken(subject, "it nests too deeply");
    if (schema.is_boolean()) return std::nullopt;
    if (schema.is_string()) return broken(subject, "it is not readable JSON");
    if (!schema.is_object()) return broken(subject, "it is not a JSON object");
    if (const Json* type = member(schema, "type")) {
      if (!type_names(*type)) return broken(subject, "\"type\" names no JSON type");
    }
    // Each of these keywords must be an unsigned count when present; a missing one is fine.
    for (const char* key : {"minLength", "maxLength", "minItems", "maxItems"}) {
      if (member(schema, key) != nullptr && !unsigned_member(schema, key)) {
        return broken(subject, quote_escaped(key) + " is not a count");
      }
    }
    if (const Json* u = member(schema, "uniqueItems"); u != nullptr && !u->is_boolean()) {
      return broken(subject, "\"uniqueItems\" is not true or false");
    }
    if (const Json* p = member(schema, "pattern")) {
      if (!p->is_string()) return broken(subject, "\"pattern\" is not a text");
      // Compiles now so that a bad pattern is reported as a broken schema. The result stays in
      // patterns_ for check.
      auto compiled = compile(p->get_ref<const std::string&>());
      if (!compiled) return broken(subject, compiled.error());
    }
    // "items" is either one schema for every element or an array of per-position schemas; every
    // one of them is validated.
    if (const Json* items = member(schema, "items")) {
      if (items->is_array()) {
        for (const Json& item : *items) {
          if (auto f = validate(item, subject, depth + 1)) return f;
        }
      } else if (auto f = validate(*items, subject, depth + 1)) {
        return f;
      }
    }
    return std::nullopt;
  }

  // Precondition: `validate` passed for `schema`.
  std::optional<Failure> check(const Json& schema, const Json& value, const std::string& subject) {
    if (schema.is_boolean()) {
      if (schema.get<bool>()) return std::nullopt;
      return Failure{false, subject + " is not allowed"};
    }
    if (const Json* type = member(schema, "type")) {
      // Dereferencing without a test is sound only because validate already accepted this "type".
      const auto names = *type_names(*type);
      // The value passes if it has any one of the listed types. An integer also passes "number",
      // since has_type uses is_number for that name.
      if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return has_type(value, n); })) {
        std::string text = subject + " must be of JSON type ";
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (i > 0) text += " or ";
          text += quote_escaped(names[i]);
        }
        return Failure{false, std::move(text)};
      }
    }
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // Lengths count characters as unicode::char_count reports them, but the pattern budget below
      // uses the text's size in bytes.
      const std::size_t chars = unicode::char_count(text);
      if (auto n = count(schema, "minLength"); n && chars < *n) {
        return Failure{false, subject + " must be at least " + plural(*n, "character") + " long"};
      }
      if (auto n = count(schema, "maxLength"); n && chars > *n) {
        return Failure{false, subject + " must be at most " + plural(*n, "character") + " long"};
      }
      if (auto pattern = string_member(schema, "pattern")) {
        // The compile is a cache hit, because validate compiled the same text; both the expected
        // and the pointer are dereferenced unchecked.
        const CompiledPattern& compiled = **compile(*pattern);
        // Refuses before matching when states × (bytes + 1) exceeds kMaxPatternWork. For example,
        // with 1004 states a text of 19,919 bytes is checked (19,999,680), while one of 19,920
        // bytes is refused (20,000,684).
        if (compiled.states * (static_cast<double>(text.size()) + 1) > kMaxPatternWork) {
          return Failure{false, subject + " is too long to be checked against its pattern"};
        }
        bool found = false;
        try {
          // A whole-text match against the wrapped pattern succeeds when the pattern occurs
          // anywhere in the text. An exception thrown by the matcher turns into a broken-schema
          // failure, not a mismatch.
          found = std::regex_match(text, compiled.search);
        } catch (const std::exception&) {
          return Failure{true, subject + " has a schema that cannot be checked: its pattern could not be run"};
        }
        if (!found) return Failure{false, subject + " must match the pattern " + quote_escaped(*pattern)};
      }
    }
    if (value.is_array()) {
      if (auto n = count(schema, "minItems"); n && value.size() < *n) {
        return Failure{false, subject + " must hold at least " + plural(*n, "item")};
      }
      if (auto n = count(schema, "maxItems"); n && value.size() > *n) {
        return Failure{false, subject + " must hold at most " + plural(*n, "item")};
      }
      // Items are compared by their canonical text, so {"a":1,"b":2} and {"b":2,"a":1.0} count as
      // the same item.
      if (bool_member(schema, "uniqueItems").value_or(false)) {
        std::unordered_set<std::string> seen;
        for (const Json& item : value) {
          if (!seen.insert(canonical(item)).second) {
            return Failure{false, subject + " must not hold the same item twice"};
          }
        }
      }
      // With per-position schemas, items past the end of the schema array are not checked. Each
      // subject gets its index appended, as in "argument \"x\"[2]".
      if (const Json* items = member(schema, "items")) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          const Json* item_schema = items;
          if (items->is_array()) {
            if (i >= items->size()) break;
            item_schema = &(*items)[i];
          }
          if (auto f = check(*item_schema, value[i], subject + "[" + std::to_string(i) + "]")) return f;
        }
      }
    }
    return std::nullopt;
  }

 private:
  // Failures in the schema itself set broken to true and use one shared wording.
  static Failure broken(std::string_view subject, std::string_view why) {
    return Failure{true, std::string(subject) + " has a schema that cannot be checked: " + std::string(why)};
  }

  // Accepts one name or a non-empty array of names. An empty array, a non-string or an unknown
  // name gives nothing; duplicate names are kept.
  static std::optional<std::vector<std::string_view>> type_names(const Json& type) {
    std::vector<std::string_view> names;
    auto add = [&](const Json& name) {
      if (!name.is_string()) return false;
      const auto& text = name.get_ref<const std::string&>();
      for (std::string_view known : kTypeNames) {
        if (known == text) {
          names.push_back(known);
          return true;
        }
      }
      return false;
    };
    if (type.is_array()) {
      if (type.empty()) return std::nullopt;
      for (const Json& name : type) {
        if (!add(name)) return std::nullopt;
      }
    } else if (!add(type)) {
      return std::nullopt;
    }
    return names;
  }

  // Every name not matched above is treated as "null". This is sound only because the names come
  // from kTypeNames through type_names.
  static bool has_type(const Json& value, std::string_view name) {
    if (name == "string") return value.is_string();
    if (name == "integer") return value.is_number_integer();
    if (name == "number") return value.is_number();
    if (name == "boolean") return value.is_boolean();
    if (name == "object") return value.is_object();
    if (name == "array") return value.is_array();
    return value.is_null();
  }

  static std::optional<std::uint64_t> count(const Json& schema, std::string_view key) {
    return unsigned_member(schema, key);
  }

  // Equal JSON values give equal texts: object members are sorted, and a number is written by
  // its value (so 1 and 1.0 are one item, as JSON schema counts them).
  static std::string canonical(const Json& value) {
    if (value.is_object()) {
      std::vector<std::pair<std::string, std::string>> members;
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), canonical(it.value()));
      std::sort(members.begin(), members.end());
      std::string out = "{";
      for (const auto& [k, v] : members) out += dump_json(Json(k)) + ":" + v + ",";
      return out + "}";
    }
    if (value.is_array()) {
      std::string out = "[";
      for (const Json& item : value) out += canonical(item) + ",";
      return out + "]";
    }
    if (value.is_number_float()) {
      const double d = value.get<double>();
      // A float with no fractional part and a magnitude below 9.2e18, which is inside the int64
      // range, is written as that integer. So 1.0 becomes "1", the same text as the integer 1. Any
      // other number goes through dump_json.
      if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return std::to_string(static_cast<std::int64_t>(d));
    }
    return dump_json(value);
  }

  // Returns the cached pattern when there is one. Only successes are stored, so a refused pattern
  // is estimated and compiled again each time it is asked for. The returned pointer stays valid
  // because each entry is held by a unique_ptr in the map.
  std::expected<const CompiledPattern*, std::string> compile(const std::string& pattern) {
    if (auto it = patterns_.find(pattern); it != patterns_.end()) return it->second.get();
    auto compiled = std::make_unique<CompiledPattern>();
    // The + 4 allows for the states of the "[\s\S]*" wrapper added around the pattern.
    compiled->states = estimate_pattern_states(pattern) + 4;
    if (compiled->states > kMaxPatternStates || has_oversized_number(pattern)) {
      return std::unexpected("its pattern is too complex");
    }
    try {
      // Compiling the pattern alone first refuses texts that only compile once wrapped ("a)(b").
      std::regex alone(pattern, pattern_flags());
      // [\s\S] matches any character, newlines included. The non-capturing group keeps a top-level
      // "|" inside the pattern instead of splitting the wrapper.
      compiled->search = std::regex("[\\s\\S]*(?:" + pattern + ")[\\s\\S]*", pattern_flags());
    } catch (const std::exception&) {
      return std::unexpected("its pattern does not compile");
    }
    const CompiledPattern* out = compiled.get();
    patterns_.emplace(pattern, std::move(compiled));
    return out;
  }

  // std::less<> allows heterogeneous lookup. The cache lives only as long as its Checker, which is
  // one per call to check.
  std::map<std::string, std::unique_ptr<CompiledPattern>, std::less<>> patterns_;
};

}  // namespace

// A fresh Checker for each call, so compiled patterns are never shared between calls or threads.
// The schema is fully validated before any part of the value is looked at.
std::optional<Failure> check(const Json& schema, const Json& value, std::string_view subject) {
  Checker checker;
  if (auto f = checker.validate(schema, subject, 0)) return f;
  return checker.check(schema, value, std::string(subject));
}

// Walks the pattern once, keeping one frame per open group. An atom commits the previous atom's
// weight and becomes the one a quantifier can repeat. For example, "ab*" gives a (last 1), then b
// (sum 1, last 1), then * (last 3), for a total of 4. "(ab){3}" closes its group as 1 + 1 + 2 = 4,
// and {3} makes that 4·3 + 1 = 13.
double estimate_pattern_states(std::string_view p) {
  // Every sum is clamped at kCap, so long or deeply repeated patterns keep finite values that are
  // still far above kMaxPatternStates.
  constexpr double kCap = 1e12;
  struct Frame {
    double sum = 0;   // committed weight
    double last = 0;  // weight of the latest atom, which a quantifier may still repeat
  };
  std::vector<Frame> stack(1);
  auto atom = [&](double w) {
    Frame& f = stack.back();
    f.sum = std::min(kCap, f.sum + f.last);
    f.last = w;
  };
  auto repeat = [&](double times) {
    Frame& f = stack.back();
    f.last = std::min(kCap, f.last * times + 1);
  };
  auto read_number = [&](std::size_t& i, double& out) {
    const std::size_t start = i;
    out = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') out = std::min(kCap, out * 10 + (p[i++] - '0'));
    return i > start;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    switch (c) {
      case '\\':
        // An escape counts as one atom together with the character it escapes.
        ++i;
        atom(1);
        break;
      // A bracket class weighs 2 whatever it holds. A leading '^' and a leading ']' are part of
      // the class, and "[:", "[." or "[=" jumps to its own closing ']'.
      case '[': {
        ++i;
        if (i < p.size() && p[i] == '^') ++i;
        if (i < p.size() && p[i] == ']') ++i;
        while (i < p.size() && p[i] != ']') {
          if (p[i] == '\\') ++i;
          if (i + 1 < p.size() && p[i] == '[' && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
            const auto close = p.find(']', i + 2);
            if (close == std::string_view::npos) break;
            i = close;
          }
          ++i;
        }
        atom(2);
        break;
      }
      case '(':
        stack.emplace_back();
        // Skips the '?' and the character after it, as in "(?:" or "(?=", clamped to the last
        // index.
        if (i + 1 < p.size() && p[i + 1] == '?') i = std::min(p.size() - 1, i + 2);
        break;
      case ')':
        // A ')' with no open group counts as an ordinary atom.
        if (stack.size() > 1) {
          const Frame inner = stack.back();
          stack.pop_back();
          atom(std::min(kCap, inner.sum + inner.last + 2));
        } else {
          atom(1);
        }
        break;
      case '|': {
        Frame& f = stack.back();
        // Each alternative adds its weight plus 1 to the sum, so "a|b" weighs 1 + 1 + 1 = 3.
        f.sum = std::min(kCap, f.sum + f.last + 1);
        f.last = 0;
        break;
      }
      case '*':
      case '+':
      case '?':
        repeat(2);
        // A lazy suffix '?' is consumed here so that it is not counted as a second quantifier.
        if (i + 1 < p.size() && p[i + 1] == '?') ++i;
        break;
      case '{': {
        std::size_t j = i + 1;
        double low = 0, high = 0;
        if (read_number(j, low)) {
          high = low;
          if (j < p.size() && p[j] == ',') {
            ++j;
            // An open upper bound counts as one more than the lower, so "{3,}" repeats by 4 and
            // "{2,5}" by 5.
            if (!read_number(j, high)) high = low + 1;
          }
          if (j < p.size() && p[j] == '}') {
            repeat(std::max({low, high, 1.0}));
            i = j;
            if (i + 1 < p.size() && p[i + 1] == '?') ++i;
            break;
          }
        }
        // A '{' that does not start a well-formed count is an ordinary character.
        atom(1);
        break;
      }
      default: atom(1);
    }
  }
  // Groups still open at the end are added in as well.
  double total = 0;
  while (!stack.empty()) {
    total = std::min(kCap, total + stack.back().sum + stack.back().last);
    stack.pop_back();
  }
  return total;
}

}  // namespace quern::actions::schema
