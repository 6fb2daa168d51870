/*
 * Tests the four discovery tools that a model is offered: their JSON definitions, and the text
 * run_tool returns over a catalogue of entries, document items and open apps. ShownIds is the
 * state the calls share: list_applications and list_operations insert each operation id they
 * print, and tool_definitions builds the plan tool's operation enum from that set. This lets a
 * plan name only what was shown. initial_shown_ids holds just "none". Describing an operation, an
 * unknown tool and a listing with no matches all leave the set as it was.
 */
#include "apps/agent/src/planning/model/discovery_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/actions/action_offer.h"

namespace quern::agent {
namespace {

using actions::ActionOffer;
using actions::ActionParam;
using actions::ParamType;

// The resource label is derived from the kind, so a "files.entry" offer is labelled "the
// files.entry" unless a test overrides it; the default action label "do it" is what the
// sixty-entry listing ends with.
ActionOffer offer(std::string resource, std::string action, std::string kind, std::string label = "do it") {
  ActionOffer o;
  o.resource_id = std::move(resource);
  o.action_name = std::move(action);
  o.resource_kind = std::move(kind);
  o.resource_label = "the " + o.resource_kind;
  o.action_label = std::move(label);
  return o;
}

CatalogueEntry local(std::string app, ActionOffer o) {
  CatalogueEntry e;
  e.source = CatalogueSource::local();
  e.app = std::move(app);
  e.offer = std::move(o);
  return e;
}

// Broker entries keep the bare resource id in listings, but their operation ids gain a
// "broker:<participant>:" prefix, e.g. "broker:7:files.entry:1#rename".
CatalogueEntry broker(std::uint64_t participant, std::string app, ActionOffer o) {
  CatalogueEntry e = local(std::move(app), std::move(o));
  e.source = CatalogueSource::broker(participant);
  return e;
}

// A synthetic "open" entry as the catalogue makes them for an app that is not open.
CatalogueEntry opener(std::string app, std::string label) {
  // The resource id is "<app>.app", so opener("chat", ...) is listed as `chat.app#open`.
  ActionOffer o = offer(app + ".app", "open", "applications.app", "open " + label);
  o.resource_label = label;
  return local(std::move(app), std::move(o));
}

// Bundles the three views into a ToolContext for one call; shown is taken by reference so each
// test can see what the call inserted.
std::string run(std::string_view name, const Json& input, const std::vector<CatalogueEntry>& entries, ShownIds& shown,
                std::vector<std::string> open_apps = {}, std::vector<DocumentItem> items = {}) {
  ToolContext context{entries, items, open_apps};
  return run_tool(name, input, context, shown);
}

// Keys come back in the object's iteration order, so comparing them with fixed lists pins the
// member order of the generated schemas.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

using Keys = std::vector<std::string>;

// The enum is sorted bytewise: "B#y" (uppercase) comes before "b#x", then "none", then the entry
// that starts with a multibyte sequence, whose lead byte is above every ASCII byte. The step cap
// passed in (8, then 3) is written into the plan description.
TEST(ToolDefinitions, FourToolsWithFixedMemberOrderAndThePlanEnumFromTheShownIds) {
  ShownIds shown = initial_shown_ids();
  shown.insert("b#x");
  shown.insert("B#y");
  shown.insert("\xc3\xa9#z");  // é sorts after every ASCII byte
  const Json defs = tool_definitions(shown, 8);
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0]["name"], "list_applications");
  EXPECT_EQ(defs[1]["name"], "list_operations");
  EXPECT_EQ(defs[2]["name"], "describe_operation");
  EXPECT_EQ(defs[3]["name"], "plan");
  for (const Json& d : defs) {
    EXPECT_EQ(keys(d), (Keys{"name", "description", "input_schema"}));
    EXPECT_EQ(d["input_schema"]["type"], "object");
    EXPECT_EQ(d["input_schema"]["additionalProperties"], false);
  }
  EXPECT_EQ(keys(defs[0]["input_schema"]), (Keys{"type", "properties", "additionalProperties"}));
  EXPECT_TRUE(defs[0]["input_schema"]["properties"].empty());
  EXPECT_EQ(keys(defs[1]["input_schema"]["properties"]), (Keys{"application", "resource", "kind", "search"}));
  for (const auto& [name, p] : defs[1]["input_schema"]["properties"].items()) {
    EXPECT_EQ(keys(p), (Keys{"type", "description"})) << name;
  }
  EXPECT_EQ(keys(defs[2]["input_schema"]), (Keys{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(defs[2]["input_schema"]["required"], Json::array({"operation"}));

  const Json& plan = defs[3]["input_schema"];
  EXPECT_EQ(keys(plan), (Keys{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(keys(plan["properties"]), (Keys{"steps", "why", "then"}));
  EXPECT_EQ(plan["required"], Json::array({"steps", "why", "then"}));
  const Json& items = plan["properties"]["steps"]["items"];
  EXPECT_EQ(keys(plan["properties"]["steps"]), (Keys{"type", "items"}));
  EXPECT_EQ(keys(items), (Keys{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(items["required"], Json::array({"operation", "arguments"}));
  EXPECT_EQ(keys(items["properties"]["operation"]), (Keys{"type", "enum", "description"}));
  EXPECT_EQ(items["properties"]["operation"]["enum"], Json::array({"B#y", "b#x", "none", "\xc3\xa9#z"}));
  EXPECT_EQ(keys(items["properties"]["arguments"]), (Keys{"type", "description"}));
  EXPECT_EQ(keys(plan["properties"]["then"]), (Keys{"anyOf", "description"}));
  // "then" accepts either a string or null, expressed with anyOf rather than a type list.
  EXPECT_EQ(plan["properties"]["then"]["anyOf"], Json::parse(R"([{"type":"string"},{"type":"null"}])"));
  EXPECT_NE(defs[3]["description"].get<std::string>().find("and at most 8. Call this exactly once"), std::string::npos);
  EXPECT_NE(tool_definitions(shown, 3)[3]["description"].get<std::string>().find("at most 3."), std::string::npos);
  EXPECT_NE(items["properties"]["operation"]["description"].get<std::string>().find("or \"none\" for a step"),
            std::string::npos);
}

// Names must match exactly: case, a trailing space, an empty name and a prefix are all rejected.
// "plan" is defined as a tool but is not something run_tool dispatches, and none of these calls
// touches shown.
TEST(RunTool, DispatchIsExactAndNamesUnknownTools) {
  ShownIds shown = initial_shown_ids();
  for (const std::string name : {"plan", "List_applications", "list_operations ", "", "describe"}) {
    EXPECT_EQ(run(name, Json::object(), {}, shown), "There is no tool called " + name + ".");
  }
  EXPECT_EQ(shown, initial_shown_ids());
}

// With no entries the three known applications are still listed, each as not open and not
// openable, in app-id order.
TEST(ListApplications, AnEmptyRoomStillListsTheThreeKnownApplications) {
  ShownIds shown = initial_shown_ids();
  EXPECT_EQ(run("list_applications", Json::object(), {}, shown),
            "the conversation (chat) — not open, exporting 0 operations, and there is no opening it from here.\n"
            "the photo editor (photos) — not open, exporting 0 operations, and there is no opening it from here.\n"
            "the word processor (word-processor) — not open, exporting 0 operations, and there is no opening it from "
            "here.\n");
}

// Expectations: files counts as open with 2 operations although it is not in open_apps, so
// exported operations alone make an app open. An opener entry counts as 0 operations. The photos
// opener has a content input and gains the null-argument sentence, and vault's broker opener keeps
// its broker prefix.
TEST(ListApplications, CountsOpennessAndOpenEntries) {
  ActionOffer with_content = offer("photos.app", "open", "applications.app", "open the photo editor");
  with_content.content_input = actions::ContentInput{"value", "The content to open it onto", true};
  const std::vector<CatalogueEntry> entries = {
      broker(7, "files", offer("files.entry:1", "rename", "files.entry")),
      broker(7, "files", offer("files.entry:1", "delete", "files.entry")),
      local("word-processor", offer("word-processor.document", "insert-table", "word_processor.document")),
      opener("chat", "the conversation"),
      local("photos", with_content),
      broker(9, "vault", offer("app.vault", "open", "applications.app")),
  };
  ShownIds shown = initial_shown_ids();
  // The input object is ignored; list_applications takes no filters.
  const std::string reply = run("list_applications", Json{{"ignored", 1}}, entries, shown, {"word-processor"});
  // The order chat, files, photos, vault, word-processor follows the app id, not the label
  // ("files" would sort before "the conversation").
  EXPECT_EQ(reply,
            "the conversation (chat) — not open, exporting 0 operations. None of what it can do is here to be named "
            "yet — opening it is what puts its operations on the list: `chat.app#open`.\n"
            "files (files) — open, exporting 2 operations; ask `list_operations` with application=\"files\" for "
            "them.\n"
            "the photo editor (photos) — not open, exporting 0 operations. None of what it can do is here to be named "
            "yet — opening it is what puts its operations on the list: `photos.app#open`, which opens onto the "
            "content this room already denotes. Leave its argument null: that content is filled in from what is "
            "here.\n"
            "vault (vault) — not open, exporting 0 operations. None of what it can do is here to be named yet — "
            "opening it is what puts its operations on the list: `broker:9:app.vault#open`.\n"
            "the word processor (word-processor) — open, exporting 1 operation; ask `list_operations` with "
            "application=\"word-processor\" for them.\n");
  // Only the opener ids are printed, so only they are inserted; the real operations of open apps
  // wait for list_operations.
  EXPECT_EQ(shown, (ShownIds{"broker:9:app.vault#open", "chat.app#open", "none", "photos.app#open"}));
}

TEST(ListApplications, AnOpenAppWithAnOpenEntrySaysNothingIsOpenInIt) {
  const std::vector<CatalogueEntry> entries = {opener("chat", "the conversation")};
  ShownIds shown = initial_shown_ids();
  // chat is named in open_apps but exports only its opener, so the reply says nothing is open in
  // it and still offers the opener.
  EXPECT_TRUE(
      run("list_applications", Json::object(), entries, shown, {"chat"})
          .starts_with(
              "the conversation (chat) — open, exporting 0 operations. Nothing is open in it, so none of what it can "
              "do "
              "is here to be named yet — opening it is what puts its operations on the list: `chat.app#open`.\nthe "
              "photo"));
}

// rename carries a note, which search reaches. move is unavailable and has one required and one
// optional parameter. place-image takes a content input that overrides its argument count in
// listings.
std::vector<CatalogueEntry> sample_catalogue() {
  ActionOffer rename = offer("files.entry:1", "rename", "files.entry", "Rename the file");
  rename.resource_label = "Report.pdf";
  rename.resource_note = "A PDF the person shared";
  rename.parameters = {ActionParam::text("name", true, "The new name")};
  ActionOffer move = offer("files.entry:1", "move", "files.entry", "Move the file");
  move.resource_label = "Report.pdf";
  move.parameters = {ActionParam::text("to", true, "Folder"), ActionParam::text("why", false, "Why")};
  move.availability = actions::Availability::unavailable("offline", "the file server is offline");
  ActionOffer table = offer("word-processor.document", "insert-table", "word_processor.document", "Insert a table");
  table.resource_label = "The document";
  ActionOffer place = offer("word-processor.document", "place-image", "word_processor.document", "Place an image");
  place.resource_label = "The document";
  place.content_input = actions::ContentInput{"value", "The image", true};
  place.parameters = {ActionParam::text("value", true, "The image")};
  return {broker(7, "files", rename), broker(7, "files", move), local("word-processor", table),
          local("word-processor", place)};
}

TEST(ListOperations, ListsGroupsByResourceAndAddsTheIdsItPrints) {
  ShownIds shown = initial_shown_ids();
  // Each resource group starts with a blank line and a "resource — label (kind)" header.
  // Operations keep catalogue order within their group. The argument count is singular for 1 and
  // plural for 2, an unavailable reason is inlined, and a content-input operation says it takes a
  // prior step's output instead of counting arguments.
  EXPECT_EQ(run("list_operations", Json::object(), sample_catalogue(), shown),
            "\nfiles.entry:1 — Report.pdf (files.entry)\n"
            "  broker:7:files.entry:1#rename — Rename the file; takes 1 structured argument (ask `describe_operation` "
            "for the schema)\n"
            "  broker:7:files.entry:1#move — Move the file; currently unavailable: the file server is offline; takes 2 "
            "structured arguments (ask `describe_operation` for the schema)\n"
            "\nword-processor.document — The document (word_processor.document)\n"
            "  word-processor.document#insert-table — Insert a table\n"
            "  word-processor.document#place-image — Place an image; takes what an earlier step produced, not words\n");
  EXPECT_EQ(shown, (ShownIds{"broker:7:files.entry:1#move", "broker:7:files.entry:1#rename", "none",
                             "word-processor.document#insert-table", "word-processor.document#place-image"}));
}

TEST(ListOperations, FiltersCombineAndOnlyStringsCount) {
  struct Case {
    const char* input;
    std::vector<std::string> listed;  // operation ids, in order; empty: the no-match text below
    const char* nothing = "";
  };
  // Filters combine with AND. application matches case-sensitively, and a non-string value such as
  // kind=5 is ignored. search is lower-cased and split on whitespace, and every word must appear
  // somewhere in the operation id, labels or note. "table document" therefore excludes
  // place-image. The no-match text echoes the string filters in a fixed order, with search
  // normalised ("Zed Q" becomes "zed q"), and a null filter is left out.
  const Case cases[] = {
      {R"({"application":"files"})", {"broker:7:files.entry:1#rename", "broker:7:files.entry:1#move"}},
      {R"({"application":"Files"})", {}, "Nothing matches application=Files."},
      {R"({"resource":"word-processor.document"})",
       {"word-processor.document#insert-table", "word-processor.document#place-image"}},
      {R"({"kind":"files.entry","search":"MOVE"})", {"broker:7:files.entry:1#move"}},
      {R"({"kind":5})",
       {"broker:7:files.entry:1#rename", "broker:7:files.entry:1#move", "word-processor.document#insert-table",
        "word-processor.document#place-image"}},
      {R"({"search":"  pdf   shared "})", {"broker:7:files.entry:1#rename"}},  // the note is searched
      {R"({"search":"table document"})", {"word-processor.document#insert-table"}},
      {R"({"search":"broker:7"})", {"broker:7:files.entry:1#rename", "broker:7:files.entry:1#move"}},
      {R"({"application":"files","resource":"x","kind":"y","search":"Zed Q"})",
       {},
       "Nothing matches application=files, resource=x, kind=y, search=zed q."},
      {R"({"search":"nowhere","application":null})", {}, "Nothing matches search=nowhere."},
  };
  for (const Case& c : cases) {
    ShownIds shown = initial_shown_ids();
    const std::string reply = run("list_operations", Json::parse(c.input), sample_catalogue(), shown);
    // A reply with no matches prints no ids, so the set must stay at its initial contents.
    if (c.listed.empty()) {
      EXPECT_EQ(reply, c.nothing) << c.input;
      EXPECT_EQ(shown, initial_shown_ids()) << c.input;
      continue;
    }
    std::size_t at = 0;
    for (const auto& id : c.listed) {
      // Searching from the previous hit checks that the ids appear in the listed order, not merely
      // that each is present.
      const auto found = reply.find("  " + id + " — ", at);
      ASSERT_NE(found, std::string::npos) << c.input << " lacks " << id << " in order:\n" << reply;
      at = found;
      EXPECT_TRUE(shown.contains(id)) << c.input;
    }
    // The extra one is "none", which the set starts with.
    EXPECT_EQ(shown.size(), c.listed.size() + 1) << c.input << "\n" << reply;
  }
}

TEST(ListOperations, AnEmptyCatalogueSaysSo) {
  ShownIds shown = initial_shown_ids();
  EXPECT_EQ(run("list_operations", Json::object(), {}, shown),
            "Nothing matches anything — this room exports nothing the agent may perform.");
  // Input that is not an object is treated like no filters, so an empty catalogue gives the same
  // reply.
  EXPECT_EQ(run("list_operations", Json::array({1, 2}), {}, shown),
            "Nothing matches anything — this room exports nothing the agent may perform.");
}

// Only the first 60 operations are printed and inserted, hence 61 ids with "none". With seven per
// resource, index 59 and index 60 both fall in r8 (59/7 = 60/7 = 8), and only a59 appears. The
// trailer counts the rest: 61 gives 1 and 75 gives 15; exactly 60 has no trailer.
TEST(ListOperations, SixtyAreListedAndTheRestAreCounted) {
  for (const std::size_t n : {60u, 61u, 75u}) {
    std::vector<CatalogueEntry> entries;
    for (std::size_t i = 0; i < n; ++i) {
      entries.push_back(local("word-processor", offer("r" + std::to_string(i / 7), "a" + std::to_string(i), "k")));
    }
    ShownIds shown = initial_shown_ids();
    const std::string reply = run("list_operations", Json::object(), entries, shown);
    EXPECT_EQ(shown.size(), 61u) << n;
    EXPECT_FALSE(shown.contains("r8#a60")) << n;
    const std::string trailer = "\n… and " + std::to_string(n - 60) +
                                " more not listed. Ask again with a narrower application=, kind=, resource= or "
                                "search= to reach them — they are not out of reach, only out of this reply.\n";
    if (n == 60) {
      EXPECT_EQ(reply.find("more not listed"), std::string::npos);
      EXPECT_TRUE(reply.ends_with("  r8#a59 — do it\n"));
    } else {
      EXPECT_TRUE(reply.ends_with("  r8#a59 — do it\n" + trailer)) << reply.substr(reply.size() - 300);
    }
  }
}

// Every contract field is set away from its default so each appears in the contract line. The
// confirmation phrase's quotes come out escaped. Facts come only from the first document item
// whose id equals the operation's resource, so the other file and the later duplicate are skipped.
TEST(DescribeOperation, DescribesContractArgumentsAndFacts) {
  ActionOffer o = offer("files.entry:1", "rename", "files.entry", "Rename the file");
  o.resource_label = "Report.pdf";
  o.resource_note = "Shared by Ada";
  o.availability = actions::Availability::unavailable("locked", "someone else holds it");
  o.confirmation = actions::Confirmation::with_phrase("rename \"it\"");
  o.execution = actions::Execution::background(true);
  o.result = actions::ActionResult::resource("files.entry");
  o.reversible = true;
  o.retry = actions::Retry::Idempotent;
  o.risk = actions::Risk::Destructive;
  o.required_role = actions::Role::Admin;
  ActionParam style = ActionParam::text("style", false, "How to name it");
  style.choices = {"kebab", "snake"};
  ActionParam count = ActionParam::of_type("count", ParamType::Integer, true, "How many");
  count.constraints = Json{{"minimum", 1}};
  o.parameters = {ActionParam::text("name", true, "The new name"), style, count};
  const std::vector<CatalogueEntry> entries = {broker(7, "files", o)};
  const std::vector<DocumentItem> items = {{"files.entry:2", "files.entry", "Other.pdf", {"not this"}},
                                           {"files.entry:1", "files.entry", "Report.pdf", {"12 pages", "in English"}},
                                           {"files.entry:1", "files.entry", "Again", {"not the second"}}};
  ShownIds shown = initial_shown_ids();
  // The operation was never listed, yet it can still be described, and describing it inserts
  // nothing.
  EXPECT_EQ(run("describe_operation", Json{{"operation", "broker:7:files.entry:1#rename"}}, entries, shown, {}, items),
            "broker:7:files.entry:1#rename\n"
            "  does: Rename the file\n"
            "  to: Report.pdf (files.entry)\n"
            "  in: files\n"
            "  the application says: Shared by Ada\n"
            "  availability: unavailable (locked) — someone else holds it\n"
            "  contract: permission=Admin; risk=Destructive; confirmation=Phrase { phrase: \"rename \\\"it\\\"\" }; "
            "retry=Idempotent; reversible=true; execution=Background { cancellable: true }; result=Resource { "
            "resource_kind: \"files.entry\" }\n"
            "  structured arguments:\n"
            "    name: text (required) — The new name\n"
            "    style: text (optional) — How to name it; choices: kebab, snake\n"
            "    count: integer (required) — How many; constraints: {\"minimum\":1}\n"
            "  Pass one JSON object containing exactly the parameters above.\n"
            "  about Report.pdf: 12 pages\n"
            "  about Report.pdf: in English\n");
  EXPECT_EQ(shown, initial_shown_ids());
}

TEST(DescribeOperation, NullaryContentAndMissingOperations) {
  std::vector<CatalogueEntry> entries = sample_catalogue();
  ShownIds shown = initial_shown_ids();
  // An offer with nothing set shows the defaults (Write, Low, None, AtMostOnce, not reversible,
  // Immediate, no result); with no parameters the reply ends with "arguments: none. Pass {}."
  EXPECT_EQ(run("describe_operation", Json{{"operation", "word-processor.document#insert-table"}}, entries, shown),
            "word-processor.document#insert-table\n"
            "  does: Insert a table\n"
            "  to: The document (word_processor.document)\n"
            "  in: word-processor\n"
            "  availability: available\n"
            "  contract: permission=Write; risk=Low; confirmation=None; retry=AtMostOnce; reversible=false; "
            "execution=Immediate; result=None\n"
            "  arguments: none. Pass {}.\n");
  // A content-input operation still lists its structured argument, then adds that the argument
  // must be bound from the prior step.
  EXPECT_TRUE(run("describe_operation", Json{{"operation", "word-processor.document#place-image"}}, entries, shown)
                  .ends_with("  structured arguments:\n    value: text (required) — The image\n  arguments: produced "
                             "content, not words. It must be bound from the prior step.\n"));
  struct Case {
    Json input;
    const char* reply;
  };
  // A missing operation, a non-string operation and non-object input all give the same request for
  // `operation`. Lookup is exact and case-sensitive, and a broker's operation is not found by its
  // bare id without the prefix.
  const Case cases[] = {
      {Json::object(), "describe_operation needs an `operation`."},
      {Json{{"operation", 3}}, "describe_operation needs an `operation`."},
      {Json("word-processor.document#insert-table"), "describe_operation needs an `operation`."},
      {Json{{"operation", "Word-processor.document#insert-table"}},
       "Nothing matches the operation Word-processor.document#insert-table."},
      {Json{{"operation", "files.entry:1#rename"}}, "Nothing matches the operation files.entry:1#rename."},
  };
  for (const Case& c : cases) EXPECT_EQ(run("describe_operation", c.input, entries, shown), c.reply) << c.input;
  EXPECT_EQ(shown, initial_shown_ids());
}

}  // namespace
}  // namespace quern::agent
