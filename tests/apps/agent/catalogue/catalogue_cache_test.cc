// The catalogue of the moment as carrying out looks operations up in it: kept between look-ups,
// but never stale, whichever way a replica or the broker catalogue changed since it was built.
#include "apps/agent/src/catalogue/catalogue_cache.h"

#include <gtest/gtest.h>

#include "apps/agent/src/room/replica.h"
#include "apps/agent/src/room/session.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "runtime/folio/doc_mut.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using test::Writer;

// A session holding the watched document `w` as its replica, with the permissions of a member.
Session session_over(Writer& w) {
  Session s;
  s.permissions = ui::permissions::PermissionContext::from_capabilities({"Claude"}, {{"Claude", "room", "member"}});
  s.replicas.own =
      make_replica(crdt::Document::load(w.save()).value(), watched_actor("Claude"), word_processor_surface(), {});
  return s;
}

std::string section_op(const std::string& block) { return "word-processor.section:" + block + "#align-center"; }

TEST(CurrentCatalogue, FollowsEveryChangeOfTheReplicasAndOfTheBrokerCatalogue) {
  Writer w;
  const std::string intro = w.append("Intro", "heading");
  Session s = session_over(w);
  CatalogueCache cache;
  EXPECT_TRUE(cache.find(s, section_op(intro)));

  // An edit committed on the replica: its new section is offered at once.
  Writer editor = w.replica("ed");
  const std::string later = editor.append("Later", "heading");
  ASSERT_TRUE(apply_change_set(*s.replicas.own, editor.changes()));
  EXPECT_TRUE(cache.find(s, section_op(later)));

  // An edit still in its transaction is offered while it is open, and not once rolled back.
  const std::string pending = [&] {
    auto schema = folio::model::open(s.replicas.own->document);
    folio::model::DocMut mut(s.replicas.own->document, *schema);
    auto id = mut.insert_block(later, "heading");
    EXPECT_TRUE(id.has_value() && mut.splice_text(*id, 0, 0, "Pending").has_value());
    return id.value_or("");
  }();
  EXPECT_TRUE(cache.find(s, section_op(pending)));
  s.replicas.own->document.rollback();
  EXPECT_FALSE(cache.find(s, section_op(pending)));
  EXPECT_TRUE(cache.find(s, section_op(later)));

  // A broker catalogue stored, then replaced by one without the offer.
  collab::ParticipantRecord files{"files", 3, true, {}};
  files.offers.push_back(collab::BrokerOffer{});
  files.offers.back().resource_id = "files.entry:1";
  files.offers.back().action_name = "share";
  files.offers.back().resource_kind = "files.entry";
  files.offers.back().required_role = collab::RequiredRole::Read;
  s.broker.records = {files};
  const auto shared = cache.find(s, "broker:3:files.entry:1#share");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->participant, 3u);
  EXPECT_EQ(shared->app, "files");
  s.broker.records[0].admitted = false;
  EXPECT_FALSE(cache.find(s, "broker:3:files.entry:1#share"));
}

}  // namespace
}  // namespace quern::agent
