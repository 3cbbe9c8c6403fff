/*
 * Adds four notification requests, moves the test's clock on by 45 seconds and checks what the
 * center then lists as pending and as delivered. The center answers through callbacks, which the
 * fixture turns into return values by draining the queue. What comes back is compared with the
 * table the requests were made from, with each sound reduced to a string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "tests/support/DeviceTest.h"

namespace usernotifications {
namespace {

using namespace std::chrono_literals;

// What a request says it plays: "silent", "default" or the file name.
std::string soundOf(const UNNotificationRequest& request) {
  const auto& sound = request.content.sound;
  // No sound at all and a sound without a name are different things: the first is silent, the
  // second is the default sound.
  if (!sound) return "silent";
  return sound->name().value_or("default");
}

class UNUserNotificationCenterTest : public testsupport::DeviceTest {
 protected:
  UNUserNotificationCenter& center = UNUserNotificationCenter::current();

  // The center's answer, once its queue has run.
  template <class Item>
  std::vector<Item> answer(void (UNUserNotificationCenter::*get)(std::function<void(std::vector<Item>)>)) {
    // The optional tells an empty list from no answer at all. The callback writes to it by
    // reference, so it has to run in the drain below, before this function returns.
    std::optional<std::vector<Item>> answered;
    (center.*get)([&answered](std::vector<Item> items) { answered = std::move(items); });
    drain();
    EXPECT_TRUE(answered) << "the center never answered";
    return answered.value_or(std::vector<Item>{});
  }
};

// The device keeps requests in its own records; the center hands them back as the phone's types,
// the sound as it resolved when added and the trigger as its due time.
TEST_F(UNUserNotificationCenterTest, HandsBackPendingAndDeliveredRequestsInItsOwnTypes) {
  struct Case {
    const char* identifier;
    double seconds;
    std::optional<UNNotificationSound> sound;
    const char* soundRead;
  };
  // The delays are out of order on purpose, and 45 seconds falls between 30 and 60, so only
  // "missing file" is delivered by then.
  const Case cases[] = {
      {"bell", 90, UNNotificationSound::soundNamed("A_boxing_bell_ding_f.aiff"), "A_boxing_bell_ding_f.aiff"},
      {"missing file", 30, UNNotificationSound::soundNamed("missing.aiff"), "default"},
      {"default", 120, UNNotificationSound::defaultSound(), "default"},
      {"silent", 60, std::nullopt, "silent"},
  };
  // Read before the requests are added, since the due times checked below all count from this
  // moment.
  const auto addedAt = clock_->now();
  for (const auto& added : cases)
    center.add({added.identifier,
                {std::string("title ") + added.identifier, "body", added.sound},
                UNTimeIntervalNotificationTrigger(added.seconds, false)});
  drain();
  advance(45s);

  const auto pending = answer(&UNUserNotificationCenter::getPendingNotificationRequests);
  std::vector<std::string> pendingOrder;
  for (const auto& request : pending) pendingOrder.push_back(request.identifier);
  // Pending requests come in the order they fall due, 60, 90 and 120 seconds, not in the order
  // they were added.
  EXPECT_EQ(pendingOrder, (std::vector<std::string>{"silent", "bell", "default"}));

  const auto delivered = answer(&UNUserNotificationCenter::getDeliveredNotifications);
  ASSERT_EQ(delivered.size(), 1u);
  // The date is the moment the request fell due, not the later one at which the test asks.
  EXPECT_EQ(delivered[0].date, addedAt + 30s);

  // These pointers lead into pending and delivered, which must stay alive and unchanged through
  // the loop. The address also tells the delivered request from the others.
  std::vector<const UNNotificationRequest*> read;
  for (const auto& request : pending) read.push_back(&request);
  read.push_back(&delivered[0].request);
  for (const auto* request : read) {
    SCOPED_TRACE(request->identifier);
    const auto added = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case& c) { return request->identifier == c.identifier; });
    ASSERT_NE(added, std::end(cases));
    EXPECT_EQ(request->content.title, std::string("title ") + added->identifier);
    EXPECT_EQ(request->content.body, "body");
    EXPECT_EQ(soundOf(*request), added->soundRead);
    EXPECT_FALSE(request->trigger.repeats());
    if (request == &delivered[0].request) {
      EXPECT_EQ(request->trigger.nextTriggerDate(), std::nullopt);
      EXPECT_EQ(request->trigger.timeInterval(), 0);
    } else {
      // The table holds seconds as a double, so they are cast to the clock's own ticks before the
      // time points can be compared exactly.
      EXPECT_EQ(request->trigger.nextTriggerDate(), addedAt + std::chrono::duration_cast<dispatch::Clock::duration>(
                                                                  std::chrono::duration<double>(added->seconds)));
      // The interval read back is the time left, not the one first asked for: "bell" was added
      // with 90 seconds and has 45 left.
      EXPECT_DOUBLE_EQ(request->trigger.timeInterval(), added->seconds - 45);
    }
  }
}

}  // namespace
}  // namespace usernotifications
