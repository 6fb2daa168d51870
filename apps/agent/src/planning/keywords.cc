/*
 * Implements the keyword planner. A request is split into clauses outside quotes, and each clause
 * is reduced to lower-cased keywords. `choose_offer` then scores every offer by how many of those
 * keywords occur in its labels, narrowing ties by whether the clause quotes words and the offer
 * takes them. A failure becomes a `NoChoice`, which `unsettled_clause_text` turns into the agent's
 * reply. `keyword_plan` resolves each chosen offer through `resolve_step` or defers the clause,
 * and `KeywordPlanner` first drops the offers that act on the agent's own records.
 */
#include "apps/agent/src/planning/keywords.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/step_resolution.h"
#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"

namespace quern::agent {
namespace {

// The longer separators come first, so that in "bold and then save" the separator " and then "
// wins over " and ", and the next clause is "save" rather than "then save".
constexpr std::array<std::string_view, 6> kSeparators = {", and then ", " and then ", ", then ",
                                                         " then ",      ", and ",     " and "};

// Compared with words that are already lower-cased, so every entry is lower case.
constexpr std::array<std::string_view, 38> kStopWords = {
    "the",    "this", "that", "a",     "an",    "and", "or",  "to",   "of",   "in",   "on", "for",  "with",
    "please", "can",  "you",  "could", "would", "it",  "its", "my",   "our",  "me",   "us", "into", "from",
    "at",     "by",   "as",   "is",    "are",   "be",  "do",  "does", "make", "made", "up", "out"};

// Whether `text` starts with `lower` (lower-case ASCII), the case of `text`'s letters aside: the
// request keeps the case it was typed in, and " AND " separates clauses as " and " does.
bool starts_with_any_case(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Only ASCII letters are folded, which is enough because every separator is ASCII; bytes of
    // multi-byte characters are compared as they are.
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_stop_word(std::string_view word) {
  for (std::string_view stop : kStopWords) {
    if (stop == word) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> split_clauses(std::string_view request) {
  std::vector<std::string> clauses;
  // A straight quote toggles the state, while a curly opening quote sets it and a closing one
  // clears it, so separators inside either kind of quote never split.
  bool straight = false, curly = false;
  std::size_t start = 0, pos = 0;
  while (pos < request.size()) {
    // `pos` always advances by whole UTF-8 characters, so separators are only tried at character
    // boundaries.
    if (!straight && !curly) {
      bool matched = false;
      for (std::string_view sep : kSeparators) {
        if (starts_with_any_case(request.substr(pos), sep)) {
          // A clause is kept even when trimming leaves it empty.
          clauses.emplace_back(unicode::trim(request.substr(start, pos - start)));
          pos += sep.size();
          start = pos;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    std::size_t next = pos;
    const char32_t c = unicode::next_char(request, next);
    if (c == U'"') straight = !straight;
    if (c == U'\u201c') curly = true;
    if (c == U'\u201d') curly = false;
    pos = next;
  }
  // The text after the last separator is always added, so an empty request yields one empty
  // clause.
  clauses.emplace_back(unicode::trim(request.substr(start)));
  return clauses;
}

std::vector<std::string> keywords(std::string_view clause) {
  const std::string lower = unicode::to_lower(clause);
  std::vector<std::string> out;
  std::string word;
  // Counts characters, not bytes, so a two-byte letter such as "é" counts once toward the
  // three-character minimum.
  std::size_t chars = 0;
  auto flush = [&] {
    if (chars >= 3 && !is_stop_word(word)) out.push_back(word);
    word.clear();
    chars = 0;
  };
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t c = unicode::next_char(lower, pos);
    // Any other character ends the word; "don't" gives "don" and "t", and only "don" is kept.
    if (unicode::is_letter_or_digit(c)) {
      unicode::append_utf8(word, c);
      ++chars;
    } else {
      flush();
    }
  }
  // Flushes a word that runs to the end of the clause.
  flush();
  return out;
}

std::optional<std::string> quoted_words(std::string_view clause) {
  // Takes the first opener and the next closer after it; a clause holding a single straight quote
  // yields nothing.
  auto between = [&](std::string_view open, std::string_view close) -> std::optional<std::string> {
    const std::size_t a = clause.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t b = clause.find(close, a + open.size());
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(unicode::trim(clause.substr(a + open.size(), b - a - open.size())));
  };
  auto straight = between("\"", "\"");
  // Straight quotes win when a clause has both kinds; empty straight-quoted text falls through to
  // the curly quotes.
  if (straight && !straight->empty()) return straight;
  auto curly = between("\u201c", "\u201d");
  if (curly && !curly->empty()) return curly;
  return std::nullopt;
}

std::vector<KeywordOffer> recipe_offers() {
  std::vector<KeywordOffer> out;
  for (Recipe recipe : {Recipe::Table, Recipe::Caption, Recipe::Heading}) {
    // Recipes have empty resource fields and no parameters, so they score only on their short
    // label and never take quoted words.
    out.push_back(KeywordOffer{std::string(recipe_name(recipe)), std::string(recipe_label(recipe)), "", "", {}, false});
  }
  return out;
}

namespace {

std::vector<KeywordOffer> offers_of(std::span<const CatalogueEntry> entries,
                                    const std::set<std::string, std::less<>>& left_out) {
  std::vector<KeywordOffer> out;
  // The extra three slots are for the recipes that `keyword_offers` appends.
  out.reserve(entries.size() + 3);
  for (const CatalogueEntry& entry : entries) {
    std::string id = entry_id(entry);
    // Offers are left out by the same `entry_id` that names them.
    if (left_out.contains(id)) continue;
    const actions::ActionOffer& offer = entry.offer;
    out.push_back(KeywordOffer{std::move(id), offer.action_label, offer.resource_label, offer.resource_kind,
                               offer.parameters, offer.consumes_produced_content()});
  }
  return out;
}

}  // namespace

std::vector<KeywordOffer> entry_offers(std::span<const CatalogueEntry> entries) { return offers_of(entries, {}); }

std::vector<KeywordOffer> keyword_offers(std::span<const CatalogueEntry> entries) {
  return keyword_offers(entries, {});
}

std::vector<KeywordOffer> keyword_offers(std::span<const CatalogueEntry> entries,
                                         const std::set<std::string, std::less<>>& left_out) {
  std::vector<KeywordOffer> out = offers_of(entries, left_out);
  for (auto& recipe : recipe_offers()) out.push_back(std::move(recipe));
  return out;
}

namespace {

// An offer that consumes produced content has parameters, but it is bound from an earlier step, so
// it does not take the clause's words.
bool takes_words(const KeywordOffer& offer) { return !offer.parameters.empty() && !offer.consumes_produced_content; }

constexpr std::size_t kAmbiguousLabels = 4;
constexpr std::string_view kCouldMean = " \u2014 that could mean ";
constexpr std::string_view kWhichOne = ". Which one?";
constexpr std::string_view kNeedsWords = " needs the words to use, in quotes";

}  // namespace

std::string NoChoice::debug() const {
  switch (kind) {
    case Kind::Nothing: return "Nothing";
    case Kind::Ambiguous: {
      std::string out = "Ambiguous([";
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += ", ";
        out += quote_escaped(labels[i]);
      }
      return out + "])";
    }
    // `NeedsText` carries one label; an empty list is printed from the empty string.
    case Kind::NeedsText: return "NeedsText(" + quote_escaped(labels.empty() ? std::string() : labels.front()) + ")";
  }
  return "Nothing";
}

std::expected<KeywordChoice, NoChoice> choose_offer(std::string_view clause, std::span<const KeywordOffer> offers) {
  const auto words = keywords(clause);
  std::vector<const KeywordOffer*> best;
  std::size_t best_score = 0;
  for (const KeywordOffer& offer : offers) {
    const std::string action = unicode::to_lower(offer.action_label);
    const std::string resource = unicode::to_lower(offer.resource_label);
    const std::string kind = unicode::to_lower(offer.resource_kind);
    std::size_t score = 0;
    // Keywords match as substrings and repeats each count, so in "table table" both words score
    // against a label containing "Table", giving 2.
    for (const auto& word : words) {
      if (action.find(word) != std::string::npos || resource.find(word) != std::string::npos ||
          kind.find(word) != std::string::npos) {
        ++score;
      }
    }
    // A zero score is never a candidate; an equal score joins the tie in offer order, and a higher
    // one starts a new tie.
    if (score == 0 || score < best_score) continue;
    if (score > best_score) {
      best.clear();
      best_score = score;
    }
    best.push_back(&offer);
  }
  if (best.empty()) return std::unexpected(NoChoice{NoChoice::Kind::Nothing, {}});

  const auto quoted = quoted_words(clause);
  // A single best offer skips this narrowing, so a clause without quotes that picks a word-taking
  // offer ends up as `NeedsText` below.
  if (best.size() > 1) {
    std::vector<const KeywordOffer*> fitting;
    for (const KeywordOffer* offer : best) {
      // With a quote, the offers taking words fit; without one, those that take none.
      if (takes_words(*offer) == quoted.has_value()) fitting.push_back(offer);
    }
    // When nothing fits, the whole tie stands and is reported as ambiguous.
    if (!fitting.empty()) best = std::move(fitting);
    if (best.size() > 1) {
      NoChoice why{NoChoice::Kind::Ambiguous, {}};
      // Labels and resources are pushed together, so index i of each describes the same offer.
      for (std::size_t i = 0; i < best.size() && i < kAmbiguousLabels; ++i) {
        why.labels.push_back(best[i]->action_label);
        why.resources.push_back(best[i]->resource_label);
      }
      return std::unexpected(std::move(why));
    }
  }

  const KeywordOffer& chosen = *best.front();
  KeywordChoice choice{&chosen, Json::object()};
  if (takes_words(chosen)) {
    // An offer taking words works here only with exactly one text parameter and a quote; an offer
    // with two parameters always gives `NeedsText`, quoted or not.
    if (chosen.parameters.size() != 1 || chosen.parameters.front().type != actions::ParamType::Text || !quoted) {
      return std::unexpected(NoChoice{NoChoice::Kind::NeedsText, {chosen.action_label}});
    }
    // The argument is keyed by the parameter's name and holds the quoted text in the case it was
    // typed.
    choice.arguments[chosen.parameters.front().name] = *quoted;
  }
  return choice;
}

namespace {

// A label as an answer names it: lower-cased, without the period that closes a sentence (the
// answer's own sentence goes on after it).
std::string named(std::string_view label) {
  // All trailing periods go: " Save. " becomes "save".
  std::string out = unicode::to_lower(unicode::trim(label));
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string quoted_clause(std::string_view clause) {
  // The byte check is a shortcut: a clause no longer in bytes than the limit cannot have more
  // characters than that, so counting is skipped.
  if (clause.size() <= kMaxQuotedClauseChars || unicode::char_count(clause) <= kMaxQuotedClauseChars) {
    return std::string(clause);
  }
  return std::string(unicode::first_chars(clause, kMaxQuotedClauseChars)) + "\u2026";
}

}  // namespace

std::string unsettled_clause_text(std::string_view clause, const NoChoice& why) {
  std::string text = quoted_clause(clause);
  switch (why.kind) {
    case NoChoice::Kind::Nothing: return text;
    case NoChoice::Kind::Ambiguous: {
      std::vector<std::string> labels;
      for (std::string_view label : why.labels) labels.push_back(named(label));
      text += kCouldMean;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) text += " or ";
        text += labels[i];
        // The same words twice would leave the person nothing to answer with: say what each acts on.
        const bool shared = std::count(labels.begin(), labels.end(), labels[i]) > 1;
        // The qualifier is added only when there is a resource at that index and its named form is
        // not empty.
        if (shared && i < why.resources.size() && !named(why.resources[i]).empty()) {
          text += " (" + named(why.resources[i]) + ")";
        }
      }
      return text += kWhichOne;
    }
    case NoChoice::Kind::NeedsText:
      text += " \u2014 ";
      // An empty label list leaves just the clause, the dash and the needs-words sentence.
      if (!why.labels.empty()) text += named(why.labels.front());
      return text += kNeedsWords;
  }
  return text;
}

namespace {

ResolvedStep plan_clause(const std::string& clause, std::span<const KeywordOffer> offers,
                         std::span<const CatalogueEntry> entries) {
  auto choice = choose_offer(clause, offers);
  // A clause defers in one of two ways: with the reply text for a `NoChoice`, or, once chosen,
  // with `resolve_step`'s error message.
  if (!choice) return DeferredStep{unsettled_clause_text(clause, choice.error())};
  auto resolved = resolve_step(choice->offer->name, choice->arguments, clause, entries);
  if (!resolved) return DeferredStep{resolved.error().message()};
  return std::move(*resolved);
}

}  // namespace

std::vector<ResolvedStep> keyword_plan(std::string_view request, std::span<const KeywordOffer> offers,
                                       std::span<const CatalogueEntry> entries) {
  std::vector<ResolvedStep> steps;
  // Every clause yields exactly one step, so the steps line up with the clauses.
  for (const auto& clause : split_clauses(request)) steps.push_back(plan_clause(clause, offers, entries));
  return steps;
}

std::vector<ResolvedStep> keyword_plan(std::string_view request, std::span<const CatalogueEntry> entries) {
  const auto offers = keyword_offers(entries);
  return keyword_plan(request, offers, entries);
}

namespace {

// The operation ids of the local entries that act on a resource recording the agent's own work
// in one of the replicas (its revisions, labelled with the requests it carried out).
std::set<std::string, std::less<>> own_work(const PlanningInput& input) {
  // Keyed by the app as well as the resource id, so a record in one app does not hide a resource
  // with the same id in another.
  std::set<std::pair<std::string_view, std::string>> records;  // (app, resource id)
  for (const PlanningReplica& r : input.replicas) {
    // Replicas without a surface cannot report records and are skipped.
    if (r.replica == nullptr || r.replica->surface == nullptr) continue;
    for (std::string& id : r.replica->surface->own_records(r.replica->document, r.replica->actor)) {
      records.emplace(r.replica->surface->short_name(), std::move(id));
    }
  }
  std::set<std::string, std::less<>> out;
  if (records.empty()) return out;
  for (const CatalogueEntry& entry : input.catalogue.entries) {
    // Only local entries are checked against the records; broker entries are never left out.
    if (entry.source.is_broker()) continue;
    if (records.contains({entry.app, entry.offer.resource_id})) out.insert(entry_id(entry));
  }
  return out;
}

}  // namespace

Result<Decision> KeywordPlanner::decide_with_summary(const PlanningInput& input, std::string summary) {
  Decision d;
  d.summary = std::move(summary);
  d.decided_by = DecidedBy::Keywords;
  const std::vector<CatalogueEntry>& entries = input.catalogue.entries;
  // The agent's own-work entries are removed before the recipes are appended, so the recipes are
  // always offered.
  const auto offers = keyword_offers(entries, own_work(input));
  d.steps = keyword_plan(input.instruction.request, offers, entries);
  // This count includes the three recipes.
  d.offers = offers.size();
  return d;
}

Result<Decision> KeywordPlanner::decide(const PlanningInput& input) {
  // "no api key" when the settings allow a model, "switched off" when they do not.
  return decide_with_summary(input, input.settings.live ? "no api key" : "switched off");
}

std::unique_ptr<Planner> keyword_planner() { return std::make_unique<KeywordPlanner>(); }

}  // namespace quern::agent
