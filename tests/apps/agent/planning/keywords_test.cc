// The keyword vocabulary: clause splitting with quotes, the keyword filter, quoted words, and
// choosing one offer per clause with the exact texts of the clauses it cannot settle.
#include "apps/agent/src/planning/keywords.h"

#include <gtest/gtest.h>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitClauses, SeparatorsInOrderOutsideQuotes) {
  struct Case {
    std::string request;
    Strings clauses;
  };
  const std::vector<Case> cases{
      {"turn the bullets into a table, and then add a caption", {"turn the bullets into a table", "add a caption"}},
      {"a and then b, then c then d, and e and f", {"a", "b", "c", "d", "e", "f"}},
      {"  just one  ", {"just one"}},
      {"rename it to \"salt and pepper\"", {"rename it to \"salt and pepper\""}},
      {"rename it to \u201csalt, and then pepper\u201d", {"rename it to \u201csalt, and then pepper\u201d"}},
      {"say \"a and b\" and then stop", {"say \"a and b\"", "stop"}},
      {"sand and thence", {"sand", "thence"}},
      // Separators in any case; the clauses as typed.
      {"Add A Table AND THEN Caption \"It And Then\"", {"Add A Table", "Caption \"It And Then\""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_clauses(c.request), c.clauses) << c.request;
}

TEST(Keywords, DropsStopWordsAndShortWordsAndKeepsRepeats) {
  struct Case {
    std::string clause;
    Strings words;
  };
  const std::vector<Case> cases{
      {"turn the bullets into a table", {"turn", "bullets", "table"}},
      {"do it", {}},
      {"Please make THE Table, table!", {"table", "table"}},
      {"Füge eine Tabelle ein", {"füge", "eine", "tabelle", "ein"}},
      {"row 12 of 2026's report", {"row", "2026", "report"}},
      {"naïve—café", {"naïve", "café"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keywords(c.clause), c.words) << c.clause;
}

TEST(QuotedWords, FirstStraightPairElseCurly) {
  struct Case {
    std::string clause;
    std::optional<std::string> words;
  };
  const std::vector<Case> cases{
      {"rename to \" Salt \"", "Salt"}, {"rename to \u201c Pepper \u201d", "Pepper"},
      {"say \"a\" then \"b\"", "a"},    {"say \"\" or \u201cb\u201d", "b"},
      {"say \"unclosed", std::nullopt}, {"no quotes", std::nullopt},
      {"\"  \"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_words(c.clause), c.words) << c.clause;
}

KeywordOffer offer(std::string name, std::string label, std::vector<actions::ActionParam> params = {}) {
  return KeywordOffer{std::move(name),           std::move(label),  "the document",
                      "word_processor.document", std::move(params), false};
}

TEST(KeywordPlan, UnsettledClausesCarryTheirSentences) {
  const auto text = actions::ActionParam::text("text", true, "The words");
  const std::vector<KeywordOffer> five{offer("a#1", "Insert Row"), offer("a#2", "insert column"),
                                       offer("a#3", "insert image"), offer("a#4", "insert link"),
                                       offer("a#5", "insert note")};
  struct Case {
    std::string request;
    std::vector<KeywordOffer> offers;
    std::vector<ResolvedStep> steps;
  };
  const std::vector<Case> cases{
      {"do it", five, {DeferredStep{"do it"}}},
      {"paint the walls", five, {DeferredStep{"paint the walls"}}},
      {"insert something",
       five,
       {DeferredStep{"insert something \u2014 that could mean insert row or insert column or insert image or "
                     "insert link. Which one?"}}},
      {"add a comment",
       {offer("c#add", "Add comment", {text})},
       {DeferredStep{"add a comment \u2014 add comment needs the words to use, in quotes"}}},
      {"add a comment \"x\"",
       {offer("c#add", "Add comment", {text, actions::ActionParam::text("author", false, "Who")})},
       {DeferredStep{"add a comment \"x\" \u2014 add comment needs the words to use, in quotes"}}},
      {"make it purple and turn the bullets into a table",
       recipe_offers(),
       {DeferredStep{"make it purple"}, RecipeStep{Recipe::Table}}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyword_plan(c.request, c.offers, {}), c.steps) << c.request;
}

TEST(KeywordPlan, TheRecipesAreChosenByTheirOwnWords) {
  struct Case {
    std::string request;
    std::vector<ResolvedStep> steps;
  };
  const std::vector<Case> cases{
      {"turn the bullets into a table", {RecipeStep{Recipe::Table}}},
      {"make a table from the bullets", {RecipeStep{Recipe::Table}}},
      {"add a caption", {RecipeStep{Recipe::Caption}}},
      {"caption the image, and then give this rough draft its structure",
       {RecipeStep{Recipe::Caption}, RecipeStep{Recipe::Heading}}},
      {"promote the section labels to headings", {RecipeStep{Recipe::Heading}}},
  };
  // The recipes after offers that share only one word with the requests.
  std::vector<KeywordOffer> offers{offer("word-processor.document#insert-table", "Insert a table"),
                                   offer("word-processor.document#add-comment", "Add a comment",
                                         {actions::ActionParam::text("text", true, "The words")})};
  for (auto& r : recipe_offers()) offers.push_back(r);
  for (const auto& c : cases) EXPECT_EQ(keyword_plan(c.request, offers, {}), c.steps) << c.request;
}

CatalogueEntry entry(std::string resource, std::string action, std::string label,
                     std::vector<actions::ActionParam> params = {}, CatalogueSource source = CatalogueSource::local()) {
  CatalogueEntry e;
  e.source = source;
  e.app = "word-processor";
  e.offer.resource_id = std::move(resource);
  e.offer.action_name = std::move(action);
  e.offer.resource_kind = "word_processor.document";
  e.offer.resource_label = "the document";
  e.offer.action_label = std::move(label);
  e.offer.parameters = std::move(params);
  return e;
}

TEST(KeywordPlan, ChoosesByTheNeedForWordsAndNamesBrokerOffers) {
  const std::vector<CatalogueEntry> entries{
      entry("doc", "note", "Note it", {actions::ActionParam::text("text", true, "The words")}),
      entry("doc", "notes", "Note down"),
      entry("files.entry:1", "share", "share the file", {actions::ActionParam::text("to", true, "Who")},
            CatalogueSource::broker(7)),
  };
  struct Case {
    std::string request;
    std::vector<ResolvedStep> steps;
  };
  auto invoke = [&](std::string operation, Json arguments) {
    return InvokeStep{operation, *find_entry(entries, operation), std::move(arguments), {}};
  };
  const std::vector<Case> cases{
      {"note", {invoke("doc#notes", Json::object())}},
      {"note \"buy milk\"", {invoke("doc#note", Json{{"text", "buy milk"}})}},
      {"share the file with \u201cada\u201d", {invoke("broker:7:files.entry:1#share", Json{{"to", "ada"}})}},
      // Words are matched whatever their case; quoted words are passed on exactly as typed.
      {"NOTE \"Ship It\" AND Share The File with \u201cAda L.\u201d",
       {invoke("doc#note", Json{{"text", "Ship It"}}), invoke("broker:7:files.entry:1#share", Json{{"to", "Ada L."}})}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyword_plan(c.request, entries), c.steps) << c.request;
}

// The agent's replica of a word-processor document a person wrote, optionally a second
// word-processor document in the room, and the keyword vocabulary deciding over what the session
// would plan with: the catalogue of both, and the agent's own history in the watched one.
struct RoomPlanning {
  RoomPlanning() {
    settings.name = "Claude";
    settings.live = false;
  }
  // The agent's replica of what the person wrote so far.
  void take_document() {
    watched.emplace(make_replica(crdt::Document::load(person.save()).value(), watched_actor("Claude"),
                                 word_processor_surface(), collab::Route{"ix.quern.word-processor", "room", {}}));
  }
  // A second word-processor document (another record) as another replica.
  void take_second(test::Writer& other) {
    others.emplace("word-processor",
                   make_replica(crdt::Document::load(other.save()).value(), app_actor("Claude", "word-processor"),
                                word_processor_surface(), collab::Route{"ix.quern.word-processor", "room", "notes"}));
  }
  // An edit of the agent's own, committed with the message its runs give their commits.
  void agents_edit(std::string_view message) {
    crdt::Document& doc = watched->document;
    auto schema = folio::model::open(doc).value();
    {
      folio::model::DocMut mut(doc, schema);
      const auto blocks = folio::model::blocks_in_order(doc, schema);
      ASSERT_TRUE(mut.insert_block(blocks.front(), "paragraph").has_value());
    }
    ASSERT_TRUE(folio::history::commit_stamped_with_message(doc, message).has_value());
  }
  std::vector<ResolvedStep> decide(std::string request) {
    std::vector<PlanningReplica> replicas{PlanningReplica{&*watched, true}};
    for (const auto& [key, replica] : others) replicas.push_back(PlanningReplica{&replica, false});
    const RoomCatalogue catalogue = room_catalogue(room_documents(replicas), {}, permissions);
    auto schema = folio::model::open(watched->document).value();
    const auto view = folio::model::materialize(watched->document, schema).value();
    const Instruction instruction{0, "b", std::move(request)};
    const std::vector<collab::ParticipantRecord> broker;
    const DecisionMode mode;
    const PlanningInput input{.settings = settings,
                              .decision_mode = mode,
                              .permissions = permissions,
                              .instruction = instruction,
                              .view = view,
                              .paragraphs = view.body(),
                              .replicas = replicas,
                              .broker_catalogue = broker,
                              .catalogue = catalogue,
                              .clock = system_clock()};
    auto decision = KeywordPlanner().decide(input);
    EXPECT_TRUE(decision.has_value());
    return decision ? decision->steps : std::vector<ResolvedStep>{};
  }

  SessionSettings settings;
  ui::permissions::PermissionContext permissions = ui::permissions::PermissionContext::from_capabilities(
      {"Claude"}, {{"Claude", "ix.quern.word-processor", "invited"}});
  test::Writer person;
  std::optional<Replica> watched;
  std::map<std::string, Replica, std::less<>> others;
};

std::string deferred_text(const std::vector<ResolvedStep>& steps) {
  if (steps.size() != 1) return "(" + std::to_string(steps.size()) + " steps)";
  const auto* deferred = std::get_if<DeferredStep>(&steps.front());
  return deferred != nullptr ? deferred->text : "(not deferred)";
}

std::string invoked(const std::vector<ResolvedStep>& steps) {
  if (steps.size() != 1) return "(" + std::to_string(steps.size()) + " steps)";
  if (const auto* invoke = std::get_if<InvokeStep>(&steps.front())) return invoke->operation;
  if (const auto* recipe = std::get_if<RecipeStep>(&steps.front())) return std::string(recipe_name(recipe->recipe));
  return "deferred: " + std::get<DeferredStep>(steps.front()).text;
}

// A document that offers the words every document offers ("add", "document", "image", "line"):
// common words choose no recipe, the recipes' own requests still do, and a tie that takes in a
// recipe reads as one sentence.
TEST(KeywordPlan, CommonWordsChooseNoRecipeInARealDocument) {
  RoomPlanning room;
  room.person.append("Launch plan", "heading");
  room.person.append("Ship it this week, with a line on the risks.");
  room.person.append("", "image");
  room.person.append("one", "list");
  room.person.append("two", "list");
  room.take_document();
  struct Case {
    std::string request;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"add a comment", "deferred: add a comment"},
           {"turn the bullets into a table", "table"},
           {"make a table from the bullets", "table"},
           {"add a caption", "caption"},
           {"give this rough draft its structure", "heading"},
           {"make a table",
            "deferred: make a table \u2014 that could mean insert table or bullets into a table. Which one?"},
       }) {
    EXPECT_EQ(invoked(room.decide(c.request)), c.want) << c.request;
  }
}

// "align centre" is offered for the whole document and for each heading: the answer says which
// is which, and the words it gives settle it.
TEST(KeywordPlan, TiedOffersWithOneLabelAreToldApartByWhatTheyActOn) {
  RoomPlanning room;
  const std::string heading = room.person.append("Launch plan", "heading");
  room.person.append("Ship it this week.");
  room.take_document();
  EXPECT_EQ(deferred_text(room.decide("align centre")),
            "align centre \u2014 that could mean align centre (document) or align centre (launch plan). Which one?");
  EXPECT_EQ(invoked(room.decide("align centre the launch plan")),
            "word-processor.section:" + heading + "#align-center");
  EXPECT_EQ(invoked(room.decide("align the document centre")), "word-processor.document#align-center");
}

// Once the agent carried a request out, its own revisions are labelled with that request; the
// same request later still means what it meant the first time.
TEST(KeywordPlan, TheAgentsOwnHistoryNeverCompetesWithTheDocument) {
  RoomPlanning room;
  room.person.append("one", "list");
  room.person.append("two", "list");
  room.take_document();
  for (int i = 0; i < 4; ++i) room.agents_edit("Agent task: turn the bullets into a table");
  EXPECT_EQ(invoked(room.decide("turn the bullets into a table")), "table");
  // The revisions others made are the document's own, and are offered as they always were.
  EXPECT_EQ(invoked(room.decide("show revision")),
            "deferred: show revision \u2014 that could mean show revision "
            "(folio: create the document schema) or show revision "
            "(revision 2) or show revision (revision 3). Which one?");
}

// A second word-processor document in the room (another record) repeats every operation id of
// the watched one's; the watched document's entries are the only ones, so nothing ties with
// itself.
TEST(KeywordPlan, ASecondDocumentOfTheWatchedAppAddsNoTies) {
  RoomPlanning room;
  room.person.append("Brief", "heading");
  room.take_document();
  test::Writer notes("zoe");
  notes.append("Notes", "heading");
  room.take_second(notes);
  EXPECT_EQ(invoked(room.decide("insert table")), "word-processor.document#insert-table");
  EXPECT_EQ(
      invoked(room.decide("align centre brief")),
      "word-processor.section:" +
          folio::model::blocks_in_order(room.watched->document, folio::model::open(room.watched->document).value())
              .front() +
          "#align-center");
}

}  // namespace
}  // namespace quern::agent
