// The room view's side panels: the agent's invocations as announced and settled, the runs of a
// real document's history with who asked and when, and the bounds that keep them small.
#include "tools/room/view/room_panels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/schema.h"
#include "runtime/ui/history_source.h"
#include "runtime/util/clock.h"

namespace quern::room::view {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

collab::Invocation invocation(std::string id, std::string label) {
  collab::Invocation i;
  i.invocation_id = std::move(id);
  i.label = std::move(label);
  // The resource's display name contains angle brackets so the panel's escaping can be checked.
  i.resource = collab::ResourceRef{"word-processor.document", "word_processor.document", "Word <Processor>"};
  return i;
}

TEST(InvocationLog, AnnouncedRunsUntilItsOutcomeSettlesIt) {
  InvocationLog log;
  log.announced("Claude", invocation("i1", "insert table 3x2"), 0);
  EXPECT_THAT(log.html(), HasSubstr("insert table 3x2 <span class=\"resource\">on Word &lt;Processor&gt;</span>"));
  EXPECT_THAT(log.html(), HasSubstr("state-running"));
  log.settled(
      "Claude",
      collab::InvocationOutcome{invocation("i1", "insert table 3x2"), collab::InvocationStatus::Failed, "<b>stale</b>"},
      0);
  EXPECT_THAT(log.html(), HasSubstr("state-failed"));
  EXPECT_THAT(log.html(), HasSubstr("&lt;b&gt;stale&lt;/b&gt;"));
  EXPECT_THAT(log.html(), Not(HasSubstr("state-running")));

  // An outcome with no earlier announcement still gets an entry.
  log.settled("Claude", collab::InvocationOutcome{invocation("i2", "missed"), collab::InvocationStatus::Completed, ""},
              0);
  EXPECT_THAT(log.html(), HasSubstr("missed")) << "an outcome whose announcement was missed is shown";
}

TEST(InvocationLog, KeepsOnlyTheNewest) {
  InvocationLog log;
  for (std::size_t i = 0; i < kMaxInvocationsShown + 5; ++i) {
    // The trailing dot on each label keeps "step-4." from matching "step-40." and similar labels
    // in the checks.
    log.announced("Claude", invocation("i" + std::to_string(i), "step-" + std::to_string(i) + "."), 0);
  }
  const std::string html = log.html();
  EXPECT_THAT(html, HasSubstr("step-" + std::to_string(kMaxInvocationsShown + 4) + "."));
  // With kMaxInvocationsShown + 5 announcements, the oldest ones are dropped and the newest
  // remains.
  EXPECT_THAT(html, Not(HasSubstr("step-4.")));
}

TEST(RunsHtml, ShowsEachRunWithWhoAskedAndItsStepsNewestFirst) {
  crdt::Document doc = *folio::model::new_document(crdt::ActorId(std::string_view("writer")));
  const auto schema = *folio::model::open(doc);
  {
    folio::model::DocMut mut(doc, schema);
    const std::string id = *mut.insert_block(std::nullopt, "paragraph");
    ASSERT_TRUE(mut.splice_text(id, 0, 0, "Claude: do it"));
  }
  // The writer's commit is the entry that is later named as the one that asked for run 1.
  const auto asked = *folio::history::commit_stamped(doc);
  // Run records made from here on are authored by the agent's actor.
  doc.set_actor(crdt::ActorId(std::string_view("Claude")));
  const std::string entry = ui::history_source::entry_id_from_hash(asked);
  const std::vector<ui::history_source::runs::RunStep> steps = {{"insert <table>", entry}};
  // Run 1 names the agent by its actor in hex and points at the asking entry, with one step.
  ASSERT_TRUE(
      ui::history_source::runs::record_run_with_details(doc, "agent-run:1", doc.actor().to_hex_string(), entry, steps));
  // Run 2 names an agent string that is not a hex actor and has no asking entry.
  ASSERT_TRUE(ui::history_source::runs::record_run_with_details(doc, "agent-run:2", "zz", std::nullopt, {}));
  folio::history::commit_stamped(doc);

  const std::string html = runs_html(doc);
  EXPECT_LT(html.find("agent-run:2"), html.find("agent-run:1")) << "newest first";
  // The agent's hex actor reads back as its name, and "asked by" comes from the author of the
  // asking entry.
  EXPECT_THAT(html, HasSubstr("<b>agent-run:1</b> by Claude, asked by writer"));
  EXPECT_THAT(html, HasSubstr("<li>insert &lt;table&gt; <span class=\"when\">"));
  EXPECT_THAT(html, HasSubstr("<b>agent-run:2</b> by zz")) << "an agent that is no actor shows as written";
  // A document with no recorded runs renders as an empty string.
  EXPECT_TRUE(runs_html(*folio::model::new_document(crdt::ActorId(std::string_view("x")))).empty());
}

TEST(RoomPanels, NamesAndTimesReadForPeople) {
  EXPECT_EQ(actor_name(crdt::ActorId(std::string_view("view#1a2b"))), "view#1a2b");
  // Non-printable actor bytes are shown as hex; the printable id above is kept as text.
  EXPECT_EQ(actor_name(crdt::ActorId(std::string_view("\x01\x02", 2))), "0102");
  EXPECT_EQ(clock_time(0), "");
  // 3 723 000 ms is 1 h 2 min 3 s, giving "01:02:03". A time of 0 gives an empty string.
  EXPECT_EQ(clock_time(3'723'000), "01:02:03");
}

}  // namespace
}  // namespace quern::room::view
