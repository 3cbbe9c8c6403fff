// The page's feed keeps what a stream needs and no more: one state however many were published,
// and the newest events; a stream that fell behind them starts over.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simulator/serve/DeviceFeed.h"

namespace {

using devicetool::FeedHub;

std::string joined(const std::vector<FeedHub::Frame>& frames) {
  std::string text;
  for (const auto& frame : frames) text += *frame;
  return text;
}

TEST(FeedHubTest, AStreamGetsTheNewestStateAndTheEventsItMissedNotEveryMessage) {
  FeedHub hub;
  FeedHub::Cursor stream;
  EXPECT_EQ(joined(hub.since(stream)), "event: state\ndata: {}\n\nevent: events\ndata: []\n\n");
  EXPECT_TRUE(hub.since(stream).empty());

  const std::string large(100000, 'x');
  for (int i = 0; i < 100; ++i) hub.publish("state", "\"" + std::to_string(i) + large + "\"");
  hub.publish("events", R"([{"id":1},{"id":2}])");
  const auto frames = hub.since(stream);
  ASSERT_EQ(frames.size(), 2u) << "only what changed: the new events, then the newest state";
  EXPECT_EQ(*frames[0], "event: events\ndata: [{\"id\":1},{\"id\":2}]\n\n");
  EXPECT_EQ(*frames[1], "event: state\ndata: \"99" + large + "\"\n\n");
  EXPECT_EQ(frames[1].get(), hub.since(*std::make_unique<FeedHub::Cursor>()).front().get())
      << "every stream shares the one state";

  // More events than are kept: a stream behind them starts over with those kept.
  for (int i = 3; i < 3 + 2 * static_cast<int>(FeedHub::keptEvents); ++i)
    hub.publish("events", "[{\"id\":" + std::to_string(i) + "}]");
  const auto again = joined(hub.since(stream));
  EXPECT_TRUE(again.starts_with("event: state\n")) << again.substr(0, 100);
  EXPECT_EQ(again.find("{\"id\":202}"), std::string::npos);
  EXPECT_NE(again.find("{\"id\":203}"), std::string::npos);

  hub.close();
  hub.publish("state", "{}");
  EXPECT_TRUE(hub.since(stream).empty()) << "nothing is published once closed";
}

}  // namespace
