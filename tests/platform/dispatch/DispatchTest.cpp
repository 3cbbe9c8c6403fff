/*
 * Exercises queues, timers and work counting together, mostly under a manual clock that moves only
 * when a test advances it. Tests queue work, then drive the run loop until nothing is pending, and
 * only then read what the work recorded. WorkTracker's counts are shared by the whole process, so
 * work or a live timer left behind by one test would show up in the next one's numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Task.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WorkTracker.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::setCurrent(clock_); }
  // Drains leftover work while the manual clock is still installed, so that nothing queued by the
  // test runs against another clock.
  void TearDown() override {
    ASSERT_TRUE(RunLoop::runUntilIdle());
    Clock::setCurrent(nullptr);
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(DispatchTest, SerialQueueRunsItsWorkOneAtATimeInOrder) {
  auto queue = DispatchQueue::makeSerial("serial");
  std::vector<int> order;  // unguarded on purpose: a serial queue needs no lock
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i)
    queue->async([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means another block is
      // still between its add and its subtract.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      EXPECT_TRUE(queue->isCurrent());
      running.fetch_sub(1);
    });
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(DispatchTest, WorkHoppingBetweenQueuesCountsAsPendingUntilTheLastHopHasRun) {
  bool ranOnMain = false;
  // Each hop queues the next before it returns, so the pending count never touches zero on the way
  // and the run loop cannot stop early.
  Task::detached([&] {
    EXPECT_TRUE(Task::isBackgroundThread());
    DispatchQueue::global(QoS::userInitiated).async([&] {
      DispatchQueue::main().async([&] { ranOnMain = RunLoop::isMainThread() && DispatchQueue::main().isCurrent(); });
    });
  });
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(WorkTracker::pending(), 0u);
}

TEST_F(DispatchTest, TimersFireWhenTheManualClockPassesTheirDeadlineInDeadlineOrder) {
  std::vector<int> fired;
  auto& main = DispatchQueue::main();
  const auto start = clock_->now();
  // The 20s timer is armed first on purpose: the order of firing must come from the deadlines, not
  // from the order of arming.
  main.asyncAfter(start + 20s, [&] { fired.push_back(20); });
  main.asyncAfter(start + 10s, [&] { fired.push_back(10); });
  auto cancelled = main.asyncAfter(start + 15s, [&] { fired.push_back(15); });
  cancelled->cancel();

  clock_->advance(9s);
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_TRUE(fired.empty());

  // 9s + 11s puts the clock exactly on start + 20s, so a deadline equal to now is due. Both
  // remaining timers fire in this one step, 10 before 20.
  clock_->advance(11s);
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_EQ(fired, (std::vector<int>{10, 20}));
}

TEST_F(DispatchTest, TimerArmedInThePastFiresAtOnce) {
  bool fired = false;
  DispatchQueue::main().asyncAfter(clock_->now() - 1s, [&] { fired = true; });
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_TRUE(fired);
}

TEST_F(DispatchTest, OnlyTimersThatKeepTheAppAliveCountAsPendingWork) {
  auto plain = DispatchQueue::main().asyncAfter(clock_->now() + 1s, [] {});
  EXPECT_EQ(WorkTracker::pending(), 0u);
  auto alive = DispatchQueue::main().asyncAfter(
      clock_->now() + 1s, [] {}, true);
  EXPECT_EQ(WorkTracker::pending(), 1u);
  alive->cancel();
  // A second cancel must not take the count down again; one timer gives back one count.
  alive->cancel();
  EXPECT_EQ(WorkTracker::pending(), 0u);
}

TEST_F(DispatchTest, SettledWaitsForEveryHopOfTheWorkButNotForArmedTimers) {
  auto timer = DispatchQueue::main().asyncAfter(
      clock_->now() + 1s, [] {}, true);
  std::atomic<int> hops{0};
  // -1 means not settled yet, which the wait below tells apart from any real hop count.
  std::atomic<int> hopsWhenSettled{-1};
  // Registered from within the first hop, as a command that waits for what it set off does.
  Task::detached([&] {
    hops.fetch_add(1);
    DispatchQueue::global(QoS::utility).async([&] {
      hops.fetch_add(1);
      DispatchQueue::main().async([&] { hops.fetch_add(1); });
    });
    WorkTracker::whenSettled([&] { hopsWhenSettled.store(hops.load()); });
  });
  // Waits for the callback and not for idleness, since the armed timer keeps pending() at 1
  // throughout.
  ASSERT_TRUE(RunLoop::runUntil([&] { return hopsWhenSettled.load() >= 0; }));
  EXPECT_EQ(hopsWhenSettled.load(), 3);
  EXPECT_EQ(WorkTracker::busy(), 0u);
  EXPECT_EQ(WorkTracker::pending(), 1u) << "the armed timer still keeps the app alive";

  bool atOnce = false;
  WorkTracker::whenSettled([&] { atOnce = true; });
  EXPECT_TRUE(atOnce) << "with nothing busy, at once";
  timer->cancel();
}
TEST(SystemClockTimer, FiresOnTheRealClock) {
  Clock::setCurrent(nullptr);
  bool fired = false;
  // The final true makes the timer count as pending work, so runUntilIdle waits out the 5ms of
  // real time instead of returning at once.
  DispatchQueue::main().asyncAfter(
      Clock::current()->now() + 5ms, [&] { fired = true; }, true);
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_TRUE(fired);
}

TEST_F(DispatchTest, AnExceptionInQueuedWorkIsReportedAndTheQueueGoesOn) {
  auto queue = DispatchQueue::makeSerial("throws");
  bool after = false;
  ::testing::internal::CaptureStderr();
  queue->async([] { throw std::runtime_error("boom"); });
  // Queued behind the throwing block on the same serial queue, so it runs only if the exception
  // did not stop the queue.
  queue->async([&] { after = true; });
  ASSERT_TRUE(RunLoop::runUntilIdle());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("boom"));
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace dispatch
