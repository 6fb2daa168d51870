// The keyword vocabulary: the planner that needs no network. It splits a request into clauses,
// and for each clause picks at most one of the offers of the moment by counting the keywords
// they share. The chooser (`choose_offer`) says why it could not choose (`NoChoice`); the
// document-mode plan turns that into a deferred step carrying the sentence the agent answers
// with, and task runs into the reason's debug form. The same request against the same offers
// always yields the same steps.
//
// Besides the catalogue, the built-in recipes are offered under their step names ("table",
// "caption", "heading") and their short labels (`recipe_label`), after the catalogue's entries.
// What only records the agent's own work (its revisions in a document's history, whose labels
// quote the requests it carried out) is left out of the offers, so that carrying a request out
// never makes the same request mean something else the next time.
// The request comes in the case it was typed in: separators and keywords are matched whatever
// their case, and the quoted words a clause passes on are exactly what the person wrote.
// Pure functions, any thread; `KeywordPlanner` runs on the session thread like every planner.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/src/planning/decision.h"
#include "apps/agent/src/planning/planner.h"
#include "apps/agent/src/planning/resolved_step.h"
#include "runtime/actions/action_param.h"
#include "runtime/folio/document_view.h"

namespace quern::agent {

// The request cut at ", and then ", " and then ", ", then ", " then ", ", and ", " and " (tried
// in that order at each position, in any case) outside straight and curly double quotes; clauses
// trimmed, in the case they were typed in.
std::vector<std::string> split_clauses(std::string_view request);

// The clause's words (runs of Unicode letters and digits), lower-cased, at least 3 characters
// long and not stop words, repeats kept.
std::vector<std::string> keywords(std::string_view clause);

// The text between the first pair of straight double quotes, else between U+201C and U+201D,
// trimmed; nothing when there is none or it is empty.
std::optional<std::string> quoted_words(std::string_view clause);

// What the vocabulary reads of one offer.
struct KeywordOffer {
  std::string name;  // the step name: "broker:{n}:{id}", the local operation id, or a recipe's
  std::string action_label;
  std::string resource_label;
  std::string resource_kind;
  std::vector<actions::ActionParam> parameters;
  bool consumes_produced_content = false;
};

// The offers of a catalogue, in order (broker entries named "broker:{}:{}"), then the recipes.
std::vector<KeywordOffer> keyword_offers(std::span<const CatalogueEntry> entries);
// The same without the entries whose operation ids are in `left_out`.
std::vector<KeywordOffer> keyword_offers(std::span<const CatalogueEntry> entries,
                                         const std::set<std::string, std::less<>>& left_out);
// The catalogue's offers alone, without the recipes (task runs choose only among these).
std::vector<KeywordOffer> entry_offers(std::span<const CatalogueEntry> entries);
// The three recipes as offers: named by their step names, labelled by their short labels.
std::vector<KeywordOffer> recipe_offers();

// The offer a clause chose and the arguments it takes from the clause: the quoted words for an
// offer whose one parameter is text, else the empty object. `offer` points into the offers
// `choose_offer` was given.
struct KeywordChoice {
  const KeywordOffer* offer = nullptr;
  Json arguments = Json::object();
};

// Why a clause chose no offer: no offer shares a keyword with it (Nothing); several share the
// most and the need for words does not tell them apart (Ambiguous, with the action labels of at
// most the first four, and their resource labels in the same order); the one it chose needs
// words the clause does not quote (NeedsText, with that offer's action label).
struct NoChoice {
  enum class Kind { Nothing, Ambiguous, NeedsText };
  Kind kind = Kind::Nothing;
  std::vector<std::string> labels;
  std::vector<std::string> resources;  // Ambiguous only: what each of `labels` acts on
  // `Nothing`, `Ambiguous(["a", "b"])`, `NeedsText("a")`: labels quoted and escaped.
  std::string debug() const;
  bool operator==(const NoChoice&) const = default;
};

// The single-clause choice: the offers sharing the most keywords with the clause (as substrings
// of the lower-cased action label, resource label or resource kind), narrowed by the need for
// words when several tie.
std::expected<KeywordChoice, NoChoice> choose_offer(std::string_view clause, std::span<const KeywordOffer> offers);

// What the agent answers for a clause it could not settle: the clause itself (Nothing);
// "{clause} — that could mean {a} or {b}. Which one?"; "{clause} — {label} needs the words to use,
// in quotes". Labels are lower-cased and lose a sentence's closing period; tied offers that share
// an action label are told apart by what they act on: "align centre (document) or align centre
// (introduction)". A clause over kMaxQuotedClauseChars characters is cut to that many and "…".
inline constexpr std::size_t kMaxQuotedClauseChars = 200;
std::string unsettled_clause_text(std::string_view clause, const NoChoice& why);

// One step per clause, in clause order; never fails. A chosen offer is resolved against
// `entries` as a model's step would be; a clause it cannot settle, or whose resolution is
// refused, is a deferred step with the text the agent answers with.
std::vector<ResolvedStep> keyword_plan(std::string_view request, std::span<const CatalogueEntry> entries);
// The same over offers already gathered (`keyword_offers`).
std::vector<ResolvedStep> keyword_plan(std::string_view request, std::span<const KeywordOffer> offers,
                                       std::span<const CatalogueEntry> entries);

// The planner of document mode when no model decides: decides by keywords against the planning
// input's catalogue, with the verdict on the model as the summary ("switched off" under
// --no-model, otherwise "no api key").
class KeywordPlanner final : public Planner {
 public:
  Result<Decision> decide(const PlanningInput& input) override;
  // The same with a summary chosen by the caller (a model planner falling back).
  static Result<Decision> decide_with_summary(const PlanningInput& input, std::string summary);
};

std::unique_ptr<Planner> keyword_planner();

}  // namespace quern::agent
