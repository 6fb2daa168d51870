/*
 * Runs ModelPlanner end to end against a provider on loopback that replies from a fixed script,
 * one response per request in order. PlanningFixture writes a two-paragraph document whose second
 * paragraph addresses the agent, loads an agent replica and a view of it, and decide() bundles
 * these with a fresh catalogue into a PlanningInput. Each test pairs the planner with a counting
 * FallbackPlanner and a gateway-backed client, then checks who decided, the summary, the resolved
 * steps and how often the fallback ran. A plan that resolves, including one that defers, is the
 * model's decision. Text-only answers, a busy service, a refused step or no model config hand the
 * decision to the fallback.
 */
#include "apps/agent/src/planning/model_planner.h"

#include <gtest/gtest.h>

#include "apps/agent/src/platform/model_client.h"
#include "runtime/gateway/model_gateway.h"

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/step_resolution.h"
#include "apps/agent/src/surfaces/surface.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "testing/scripted_http_server.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using quern::test::ScriptedHttpServer;
using quern::test::ScriptedResponse;

// The keyword vocabulary's place: records that it was asked and decides one recipe step.
class FallbackPlanner final : public Planner {
 public:
  // Holds a reference to the test's counter, so the test can still read it after the planner takes
  // ownership of this fallback.
  explicit FallbackPlanner(int& asked) : asked_(asked) {}
  Result<Decision> decide(const PlanningInput&) override {
    ++asked_;
    // The summary "keywords", DecidedBy::Keywords and one Table recipe step mark a fallback
    // decision, which the tests compare against.
    return Decision{"keywords", DecidedBy::Keywords, {RecipeStep{Recipe::Table}}, 1};
  }

 private:
  int& asked_;
};

// Shapes one tool_use content block: an id, a tool name and the tool's input object.
std::string tool_use(std::string_view id, std::string_view name, const Json& input) {
  return dump_json(Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
}
// Wraps one block in a reply whose stop_reason is tool_use, the shape the scripted server sends
// back.
std::string answer(const std::string& block) { return R"({"content":[)" + block + R"(],"stop_reason":"tool_use"})"; }

// One word-processor document with an instruction, the agent's replica of it, and a provider on
// loopback that answers with a script.
struct PlanningFixture {
  // The deadline becomes the model timeout; the busy case shortens it to 600 ms so the test ends
  // quickly.
  explicit PlanningFixture(std::vector<ScriptedResponse> script, Duration deadline = millis(5000))
      : server(std::move(script)) {
    settings.name = "Claude";
    settings.model_timeout = deadline;
    settings.live = true;
    // A single profile points at the scripted server's URL and selects model m1.
    auto config = gateway::ProviderConfig::parse("[profiles.p]\nkind = \"anthropic\"\nendpoint = \"" + server.url() +
                                                 "\"\nselected_model = \"m1\"\n[[profiles.p.models]]\nid = \"m1\"\n");
    EXPECT_TRUE(config);
    // The decision mode comes from the config and the settings; the no-model test recomputes it
    // from no config.
    mode = decision_mode_for(*config, settings);
    writer.append("Quarterly figures");
    // The second paragraph starts with the settings name and a colon, so it is the addressed one;
    // its block id is kept for the instruction.
    block = writer.append("Claude: add a table");
    // The replica loads from a saved copy, so the agent's document is separate from the writer's.
    auto copy = crdt::Document::load(writer.doc().save());
    EXPECT_TRUE(copy);
    replica.emplace(make_replica(std::move(*copy), crdt::ActorId("agent"), word_processor_surface(),
                                 collab::Route{"ix.quern.word-processor", "room", std::nullopt}));
    auto schema = folio::model::open(replica->document);
    EXPECT_TRUE(schema);
    auto v = folio::model::materialize(replica->document, *schema);
    EXPECT_TRUE(v);
    view.emplace(std::move(*v));
    // Index 1 is the second paragraph, counted from zero, and the request text has the name and
    // colon stripped.
    instruction = Instruction{1, block, "add a table"};
  }

  Result<Decision> decide(Planner& planner) {
    // The catalogue is rebuilt on each call from the single replica and the broker list. The
    // broker list is empty in these tests.
    const std::vector<PlanningReplica> replicas{PlanningReplica{&*replica, true}};
    const RoomCatalogue catalogue = room_catalogue(room_documents(replicas), broker, permissions);
    const PlanningInput input{.settings = settings,
                              .decision_mode = mode,
                              .permissions = permissions,
                              .instruction = instruction,
                              .view = *view,
                              .paragraphs = view->body(),
                              .replicas = replicas,
                              .broker_catalogue = broker,
                              .catalogue = catalogue,
                              .clock = system_clock()};
    return planner.decide(input);
  }

  ScriptedHttpServer server;
  SessionSettings settings;
  DecisionMode mode;
  ui::permissions::PermissionContext permissions = ui::permissions::PermissionContext::from_capabilities(
      {"Claude"}, {{"Claude", "ix.quern.word-processor", "invited"}});
  test::Writer writer;
  std::string block;
  std::optional<Replica> replica;
  std::optional<folio::model::DocumentView> view;
  Instruction instruction;
  std::vector<collab::ParticipantRecord> broker;
};

// One insert-table step with empty arguments and a null then.
const Json kTablePlan = Json::parse(R"({"steps":[{"operation":"word-processor.document#insert-table",
  "arguments":{}}],"why":"the request asks for a table","then":null})");

TEST(ModelPlanner, AResolvedPlanIsTheModelsDecision) {
  // The listing comes first because a plan may only name operations a listing in the conversation
  // returned. Here the search "table" is expected to return insert-table.
  PlanningFixture f({ScriptedResponse::json(answer(tool_use("t1", "list_operations", Json{{"search", "table"}}))),
                     ScriptedResponse::json(answer(tool_use("t2", "plan", kTablePlan)))});
  int asked = 0;
  gateway::ModelGateway gateway(f.mode.config);
  ModelPlanner planner(std::make_unique<FallbackPlanner>(asked),
                       std::make_unique<platform::GatewayModelClient>(gateway));
  auto decision = f.decide(planner);
  ASSERT_TRUE(decision) << decision.error().to_string();
  // The summary is a model label, a colon, and then the plan's why.
  EXPECT_EQ(decision->summary, "claude-opus-5: the request asks for a table");
  EXPECT_EQ(decision->decided_by, DecidedBy::Model);
  ASSERT_EQ(decision->steps.size(), 1u);
  const auto* step = std::get_if<InvokeStep>(&decision->steps[0]);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->operation, "word-processor.document#insert-table");
  // A model decision reports how many catalogue offers it saw, and here that count is non-zero.
  EXPECT_GT(decision->offers, 0u);
  EXPECT_EQ(asked, 0);
  // The model saw the document and the request.
  EXPECT_NE(
      f.server.request(0).json()["messages"][0]["content"].get<std::string>().find(
          "1. paragraph: Quarterly figures\n2. paragraph: Claude: add a table\n\nThe instruction asks for:\n\nadd "
          "a table\n"),
      std::string::npos);
}

TEST(ModelPlanner, EveryOtherOutcomeLetsTheFallbackDecideAndSaysWhy) {
  struct Case {
    const char* what;
    std::vector<ScriptedResponse> script;
    std::string summary_prefix;
  };
  // A string where a row count is expected lets the plan parse, but resolving the step refuses it.
  const Json bad_arguments = Json::parse(R"({"steps":[{"operation":"word-processor.document#insert-table",
    "arguments":{"rows":"two"}}],"why":"w","then":null})");
  std::vector<Case> cases;
  cases.push_back({"text only",
                   {ScriptedResponse::json(R"({"content":[{"type":"text","text":"no"}]})")},
                   "the call failed: the model neither discovered actions nor submitted a plan"});
  // An empty script marks the busy case. Every request then gets a 529 reply until the shortened
  // deadline runs out.
  cases.push_back({"busy until the deadline", {}, "the call failed: the model service was busy (HTTP 529)"});
  // The refused-step summary begins with the quoted answer and, as checked below, ends with the
  // refusal's wording.
  cases.push_back({"a refused step",
                   {ScriptedResponse::json(answer(tool_use("t1", "list_operations", Json::object()))),
                    ScriptedResponse::json(answer(tool_use("t2", "plan", bad_arguments)))},
                   "answered \""});
  for (auto& c : cases) {
    const bool busy = c.script.empty();
    PlanningFixture f(std::move(c.script), busy ? millis(600) : millis(5000));
    if (busy) f.server.set_fallback(ScriptedResponse::json(R"({"error":{"message":"overloaded"}})", 529));
    int asked = 0;
    gateway::ModelGateway gateway(f.mode.config);
    ModelPlanner planner(std::make_unique<FallbackPlanner>(asked),
                         std::make_unique<platform::GatewayModelClient>(gateway));
    auto decision = f.decide(planner);
    ASSERT_TRUE(decision) << c.what;
    EXPECT_TRUE(decision->summary.starts_with(c.summary_prefix)) << c.what << ": " << decision->summary;
    // The other cases check a suffix of "", which every string ends with, so only the refused step
    // really checks its ending.
    EXPECT_TRUE(
        decision->summary.ends_with(c.summary_prefix.starts_with("answered") ? ", which the app does not export" : ""))
        << c.what;
    EXPECT_EQ(decision->decided_by, DecidedBy::Keywords) << c.what;
    // The fallback's Table recipe comes through unchanged in every case, and the fallback runs
    // exactly once.
    EXPECT_EQ(decision->steps, (std::vector<ResolvedStep>{RecipeStep{Recipe::Table}})) << c.what;
    EXPECT_EQ(asked, 1) << c.what;
  }
}

TEST(ModelPlanner, APlanThatDefersIsStillTheModelsDecision) {
  // A plan whose only step is "none" passes without a listing, since "none" is always a shown id.
  const Json deferring = Json::parse(R"({"steps":[{"operation":"none","arguments":{}}],"why":"later",
    "then":"  and caption it  "})");
  PlanningFixture f({ScriptedResponse::json(answer(tool_use("t1", "plan", deferring)))});
  int asked = 0;
  gateway::ModelGateway gateway(f.mode.config);
  ModelPlanner planner(std::make_unique<FallbackPlanner>(asked),
                       std::make_unique<platform::GatewayModelClient>(gateway));
  auto decision = f.decide(planner);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->summary, "claude-opus-5: later");
  EXPECT_EQ(decision->decided_by, DecidedBy::Model);
  // "none" defers the instruction's own request, and the trimmed then follows as a second deferred
  // step.
  EXPECT_EQ(decision->steps, (std::vector<ResolvedStep>{DeferredStep{"add a table"}, DeferredStep{"and caption it"}}));
  EXPECT_EQ(asked, 0);
}

// With no config, live mode gives the summary "no api key" and non-live gives "switched off". In
// both cases the scripted server receives no request.
TEST(ModelPlanner, WithoutAModelTheFallbackDecides) {
  for (const bool live : {true, false}) {
    PlanningFixture f({});
    f.settings.live = live;
    f.mode = decision_mode_for(std::nullopt, f.settings);
    int asked = 0;
    gateway::ModelGateway gateway(f.mode.config);
    ModelPlanner planner(std::make_unique<FallbackPlanner>(asked),
                         std::make_unique<platform::GatewayModelClient>(gateway));
    auto decision = f.decide(planner);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->summary, live ? "no api key" : "switched off");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.server.request_count(), 0u);
  }
}

}  // namespace
}  // namespace quern::agent
