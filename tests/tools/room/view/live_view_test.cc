// The rendering the pages stream: a page that has seen version V gets next only what changed
// after V, the order of the units only when it changed, and everything when it starts.
#include "tools/room/view/live_view.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/util/json.h"

namespace quern::room::view {
namespace {

Json next(LiveView& view, std::uint64_t& since) {
  // A zero wait returns at once. A returned update advances `since`, and no update gives a null
  // Json.
  auto text = view.next_update(since, Duration::zero());
  if (!text) return Json();
  return *parse_json(*text);
}

const std::vector<HtmlUnit> kBody = {{"b:1", "<p>one</p>"}, {"b:2", "<p>two</p>"}, {"b:3", "<p>three</p>"}};

TEST(LiveView, AFirstUpdateHoldsEverythingAndLaterOnesOnlyTheChange) {
  LiveView view;
  view.publish_body(kBody);
  view.publish_panel("runs", "<ol></ol>");
  std::uint64_t since = 0;
  const Json full = next(view, since);
  EXPECT_EQ(full["full"], true);
  EXPECT_EQ(full["order"], Json::array({"b:1", "b:2", "b:3"}));
  EXPECT_EQ(full["units"].size(), 3u);
  EXPECT_EQ(full["panels"]["runs"], "<ol></ol>");
  // `since` has advanced to the view's current version, so the next call sees only later changes.
  EXPECT_EQ(since, view.version());

  auto edited = kBody;
  edited[1].html = "<p>TWO</p>";
  view.publish_body(edited);
  const Json patch = next(view, since);
  EXPECT_EQ(patch["full"], false);
  EXPECT_FALSE(patch.contains("order")) << "the order did not change";
  // Only the edited unit is sent; the units that did not change are left out.
  EXPECT_EQ(patch["units"], Json({{"b:2", "<p>TWO</p>"}}));
  EXPECT_TRUE(patch["panels"].empty());

  auto moved = edited;
  moved.erase(moved.begin());
  moved.push_back({"b:4", "<p>four</p>"});
  // Dropping b:1 and appending b:4 changes the order, so the order is sent. Of the units, only the
  // new one is sent.
  view.publish_body(moved);
  const Json reordered = next(view, since);
  EXPECT_EQ(reordered["order"], Json::array({"b:2", "b:3", "b:4"}));
  EXPECT_EQ(reordered["units"], Json({{"b:4", "<p>four</p>"}})) << "only the new unit travels";
}

TEST(LiveView, PublishingTheSameRenderingIsNoUpdate) {
  LiveView view;
  view.publish_body(kBody);
  view.publish_panel("agent", "x");
  const std::uint64_t version = view.version();
  view.publish_body(kBody);
  view.publish_panel("agent", "x");
  // Publishing an empty panel that was never set counts as no change either.
  view.publish_panel("never-set", "");
  EXPECT_EQ(view.version(), version);
  std::uint64_t since = version;
  EXPECT_FALSE(view.next_update(since, Duration::zero()));
}

TEST(LiveView, ClosingWakesAWaitingStream) {
  LiveView view;
  std::uint64_t since = view.version();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    view.close();
  });
  // The 30 s wait ends as soon as close runs about 20 ms later, and reports that there is no
  // update.
  EXPECT_FALSE(view.next_update(since, std::chrono::seconds(30)));
  closer.join();
  EXPECT_TRUE(view.closed());
}

TEST(LiveView, PicturesArePublishedByHash) {
  LiveView view;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  view.publish_pictures({{"aa", bytes}, {"bb", nullptr}});
  ASSERT_TRUE(view.picture("aa"));
  EXPECT_EQ(*view.picture("aa"), bytes);
  ASSERT_TRUE(view.picture("bb"));
  // An entry whose bytes are null is still found, so the lookup succeeds but yields a null
  // pointer.
  EXPECT_EQ(*view.picture("bb"), nullptr) << "held elsewhere: the blob store";
  EXPECT_FALSE(view.picture("cc"));
}

}  // namespace
}  // namespace quern::room::view
