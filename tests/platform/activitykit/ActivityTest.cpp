/*
 * Takes activities of a small attributes type through request, update and end, and checks what can
 * be read back at each point. The attributes and the content state encode themselves under keys of
 * their own and are decoded again on reading. Times come from the fixture's clock, which moves
 * only when a test advances it, so states can be checked to the second. The last test covers
 * reading an activity that the device does not hold.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/activitykit/Activity.h"
#include "platform/foundation/Coding.h"
#include "tests/support/DeviceTest.h"

namespace activitykit {
namespace {

using namespace std::chrono_literals;

// A small attributes type of the test's own: a name, and a count as the content state.
enum class NameKey { name };
enum class CountKey { count };
// The overloads stand in the namespace of their enums, where argument-dependent lookup can find
// them from code elsewhere.
std::string_view stringValue(NameKey) { return "name"; }
std::string_view stringValue(CountKey) { return "count"; }

struct CounterAttributes {
  // encode and decode have to agree on key and type; a change to one without the other breaks
  // reading back.
  struct ContentState {
    std::int64_t count = 0;

    void encode(foundation::Encoder& encoder) const { encoder.container<CountKey>().encode(count, CountKey::count); }
    static ContentState decode(foundation::Decoder& decoder) {
      return {decoder.container<CountKey>().decode<std::int64_t>(CountKey::count)};
    }
    bool operator==(const ContentState&) const = default;
  };

  std::string name;

  void encode(foundation::Encoder& encoder) const { encoder.container<NameKey>().encode(name, NameKey::name); }
  static CounterAttributes decode(foundation::Decoder& decoder) {
    return {decoder.container<NameKey>().decode<std::string>(NameKey::name)};
  }
};

using CounterActivity = Activity<CounterAttributes>;
using Content = CounterActivity::Content;

class ActivityTest : public testsupport::DeviceTest {
 protected:
  // Every activity starts with count 1, so a later count shows which update or end was read.
  std::shared_ptr<CounterActivity> start(std::optional<dispatch::Clock::time_point> staleDate = std::nullopt) {
    return CounterActivity::request({"Push"}, Content({1}, staleDate, 0.5));
  }
};

TEST_F(ActivityTest, ReadsBackWhatWasRequestedAndUpdated) {
  const auto staleDate = clock_->now() + 60s;
  const auto activity = start(staleDate);

  const auto running = CounterActivity::activities();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0]->id(), activity->id());
  EXPECT_EQ(activity->attributes().name, "Push");
  EXPECT_EQ(activity->content(), Content({1}, staleDate, 0.5));

  // An update replaces the content as a whole: passing no stale date removes the earlier one
  // instead of keeping it.
  activity->update(Content({2}, std::nullopt, 1));
  EXPECT_EQ(activity->content(), Content({2}, std::nullopt, 1));

  activity->end(Content({3}, std::nullopt, 0));
  // The handle still reads the final content after the end, although activities() no longer lists
  // the activity.
  EXPECT_EQ(activity->content().state.count, 3);
  EXPECT_TRUE(CounterActivity::activities().empty());
}

// The state is read at the moment of asking: stale once its stale date has come, ended until the
// dismissal policy takes it off the lock screen.
TEST_F(ActivityTest, StateFollowsTheClock) {
  using Policy = std::optional<ActivityUIDismissalPolicy>;
  // endWith is a plain function pointer, so the lambdas below may capture nothing and get the time
  // as an argument. That time is taken when the case runs, since earlier cases have already moved
  // the clock.
  struct Case {
    const char* name;
    Policy (*endWith)(dispatch::Clock::time_point now);  // none: the activity keeps running
    ActivityState before;                                // right after the end (or the start)
    std::chrono::seconds later;
    ActivityState after;
  };
  const auto keepRunning = [](dispatch::Clock::time_point) -> Policy { return std::nullopt; };
  const auto immediate = [](dispatch::Clock::time_point) -> Policy { return ActivityUIDismissalPolicy::immediate(); };
  const auto byDefault = [](dispatch::Clock::time_point) -> Policy {
    return ActivityUIDismissalPolicy::defaultPolicy();
  };
  const auto in30Minutes = [](dispatch::Clock::time_point now) -> Policy {
    return ActivityUIDismissalPolicy::after(now + 30min);
  };
  // Both limits belong to the later state: at 60s the activity is already stale, at 4h already
  // dismissed. An ended activity does not turn stale: at 4h - 1s its stale date is long past and
  // it still reads as ended.
  const Case cases[] = {
      {"running before its stale date", keepRunning, ActivityState::active, 59s, ActivityState::active},
      {"running past its stale date", keepRunning, ActivityState::active, 60s, ActivityState::stale},
      {"ended, dismissed at once", immediate, ActivityState::dismissed, 0s, ActivityState::dismissed},
      {"ended, kept up to four hours", byDefault, ActivityState::ended, 4h - 1s, ActivityState::ended},
      {"ended, four hours later", byDefault, ActivityState::ended, 4h, ActivityState::dismissed},
      {"ended, dismissed at a date", in30Minutes, ActivityState::ended, 30min, ActivityState::dismissed},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto activity = start(clock_->now() + 60s);
    const auto policy = test.endWith(clock_->now());
    if (policy) activity->end(std::nullopt, *policy);
    EXPECT_EQ(activity->activityState(), test.before);
    advance(test.later);
    EXPECT_EQ(activity->activityState(), test.after);
    // The cases share one device, so an activity left running is ended here before the next case
    // starts.
    if (!policy) activity->end(std::nullopt, ActivityUIDismissalPolicy::immediate());
  }
}

TEST_F(ActivityTest, AnActivityTheDeviceDoesNotKeepFailsToRead) {
  // Making a handle from an unknown id succeeds; the error comes with the first read.
  const CounterActivity missing("no-such-activity");
  try {
    missing.content();
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it. The
    // try block is there to inspect the error's code, which EXPECT_THROW would not show.
    FAIL() << "read an activity that is not there";
  } catch (const ActivityAuthorizationError& error) {
    EXPECT_EQ(error.code(), ActivityAuthorizationError::Code::persistenceFailure);
  }
  EXPECT_THROW(missing.activityState(), ActivityAuthorizationError);
}

}  // namespace
}  // namespace activitykit
