// A clock for one thread: the drawing of a moment other than now reads it there, while every
// other thread keeps the process's clock.

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/Clock.h"

namespace {

using dispatch::Clock;
using dispatch::ManualClock;

TEST(ClockOverrideTest, AnswersOnItsThreadOnlyAndRestoresWhatWasThereWhenItEnds) {
  const auto process = std::make_shared<ManualClock>(Clock::time_point(std::chrono::hours(1)));
  Clock::setCurrent(process);
  const auto outer = std::make_shared<ManualClock>(Clock::time_point(std::chrono::hours(2)));
  const auto inner = std::make_shared<ManualClock>(Clock::time_point(std::chrono::hours(3)));
  {
    const Clock::ThreadOverride first(outer);
    EXPECT_EQ(Clock::current(), outer);
    std::shared_ptr<Clock> seenElsewhere;
    std::thread([&] { seenElsewhere = Clock::current(); }).join();
    EXPECT_EQ(seenElsewhere, process);
    {
      const Clock::ThreadOverride second(inner);
      EXPECT_EQ(Clock::current(), inner);
    }
    EXPECT_EQ(Clock::current(), outer);
  }
  EXPECT_EQ(Clock::current(), process);
  Clock::setCurrent(nullptr);
}

}  // namespace
