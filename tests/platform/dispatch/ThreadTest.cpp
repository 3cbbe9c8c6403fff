#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/dispatch/WorkTracker.h"

namespace dispatch {
namespace {

// What the owned object saw. Written on the thread, read once it has been joined.
struct Journal {
  std::thread::id madeOn, destroyedOn;
  std::string threadName;
  std::vector<int> calls;
  std::vector<std::thread::id> callThreads;
};

class Recorder {
 public:
  explicit Recorder(Journal& journal) : journal_(journal) {
    journal_.madeOn = std::this_thread::get_id();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    journal_.threadName = name;
  }
  ~Recorder() { journal_.destroyedOn = std::this_thread::get_id(); }
  void record(int value) {
    journal_.calls.push_back(value);
    journal_.callThreads.push_back(std::this_thread::get_id());
  }

 private:
  Journal& journal_;
};

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WorkTracker::pending(), 0u); }
  void TearDown() override { EXPECT_TRUE(RunLoop::runUntilIdle()); }
};

TEST_F(ThreadTest, TheObjectIsMadeCalledAndDestroyedOnItsOwnNamedThreadInOrder) {
  Journal journal;
  {
    Thread<Recorder> thread("a-rather-long-thread-name", journal);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(thread.invoke(&Recorder::record, i));
    EXPECT_TRUE(thread.invoke([](Recorder& recorder, int value) { recorder.record(value); }, 100));
    EXPECT_FALSE(thread.isCurrent());
  }
  EXPECT_NE(journal.madeOn, std::this_thread::get_id());
  EXPECT_EQ(journal.destroyedOn, journal.madeOn);
  EXPECT_EQ(journal.threadName, "a-rather-long-t");  // the OS keeps 15 bytes
  ASSERT_EQ(journal.calls.size(), 101u);
  for (int i = 0; i <= 100; ++i) {
    EXPECT_EQ(journal.calls[i], i);
    EXPECT_EQ(journal.callThreads[i], journal.madeOn);
  }
  EXPECT_EQ(WorkTracker::pending(), 0u);
}

TEST_F(ThreadTest, QueuedWorkCountsAsPendingUntilItHasRun) {
  Journal journal;
  Thread<Recorder> thread("counting", journal);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  thread.post([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  thread.invoke(&Recorder::record, 1);
  // A loop's own next turn is not pending work of the process.
  thread.mailbox().schedule([] {});
  EXPECT_EQ(WorkTracker::pending(), 2u);  // the item in progress and the queued call
  // Work counted by the caller keeps that one count.
  WorkTracker::begin();
  thread.mailbox().postCounted([] { WorkTracker::end(); });
  EXPECT_EQ(WorkTracker::pending(), 3u);
  release.set_value();
  EXPECT_TRUE(RunLoop::runUntilIdle());
  EXPECT_EQ(WorkTracker::pending(), 0u);
}

TEST_F(ThreadTest, StopFinishesTheItemInProgressDropsTheRestAndEndsTheirCounts) {
  Journal journal;
  Thread<Recorder> thread("stopping", journal);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  bool finished = false;
  thread.post([&, released] {
    started.set_value();
    released.wait();
    finished = true;
  });
  started.get_future().wait();
  thread.invoke(&Recorder::record, 1);
  thread.invoke(&Recorder::record, 2);
  WorkTracker::begin();
  thread.mailbox().postCounted([] { ADD_FAILURE() << "dropped work ran"; });
  EXPECT_EQ(WorkTracker::pending(), 4u);

  std::thread stopper([&] { thread.stop(); });
  // Waits for the stop to close the mailbox: from then on nothing is taken.
  while (thread.mailbox().schedule([] { ADD_FAILURE() << "work after stop ran"; })) std::this_thread::yield();
  release.set_value();
  stopper.join();

  EXPECT_TRUE(finished);
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(journal.destroyedOn, journal.madeOn);
  EXPECT_EQ(WorkTracker::pending(), 0u);
  // Refused at once, and a count the caller took is ended for it.
  EXPECT_FALSE(thread.post([] {}));
  WorkTracker::begin();
  EXPECT_FALSE(thread.mailbox().postCounted([] {}));
  EXPECT_EQ(WorkTracker::pending(), 0u);
  thread.stop();  // again: nothing left to do
}

TEST_F(ThreadTest, FinishRunsWhatIsQueuedBeforeTheObjectGoes) {
  Journal journal;
  Thread<Recorder> thread("finishing", journal);
  std::promise<void> release;
  auto released = release.get_future().share();
  thread.post([released] { released.wait(); });
  for (int i = 0; i < 3; ++i) thread.invoke(&Recorder::record, i);
  release.set_value();
  thread.finish();
  EXPECT_EQ(journal.calls, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(journal.destroyedOn, journal.madeOn);
  EXPECT_FALSE(thread.invoke(&Recorder::record, 3));
}

struct Refuses {
  Refuses() { throw std::runtime_error("cannot start"); }
};

TEST_F(ThreadTest, AnObjectThatCannotBeMadeFailsTheConstructor) {
  EXPECT_THROW(Thread<Refuses>("refuses"), std::runtime_error);
}

// The object is given its own mailbox first when it takes one, and can queue its next turn.
class Countdown {
 public:
  Countdown(Mailbox self, std::promise<std::thread::id>& done) : self_(std::move(self)), done_(done) {}
  void start(int turns) {
    if (turns == 0) return done_.set_value(std::this_thread::get_id());
    EXPECT_TRUE(self_.isCurrent());
    self_.schedule([this, turns] { start(turns - 1); });
  }

 private:
  Mailbox self_;
  std::promise<std::thread::id>& done_;
};

TEST_F(ThreadTest, TheObjectQueuesItsOwnWorkThroughItsMailbox) {
  std::promise<std::thread::id> done;
  Thread<Countdown> thread("countdown", done);
  thread.invoke(&Countdown::start, 5);
  EXPECT_NE(done.get_future().get(), std::this_thread::get_id());
}

TEST_F(ThreadTest, AThreadLetGoInItsOwnWorkEndsAfterThatWorkAndIsJoinedElsewhere) {
  Journal journal;
  auto thread = std::make_shared<Thread<Recorder>>("self", journal);
  std::promise<void> letGo;
  thread->post([&letGo, owner = thread]() mutable {
    owner.reset();  // the last owner lets go here, on the thread itself
    letGo.set_value();
  });
  thread.reset();
  letGo.get_future().wait();
  EXPECT_TRUE(RunLoop::runUntilIdle());  // the join runs as background work
  EXPECT_EQ(journal.destroyedOn, journal.madeOn);
}

TEST(ThreadChecker, KnowsTheThreadItBelongsTo) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.isOnThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = checker.isOnThread(); }).join();
  EXPECT_FALSE(elsewhere);
  LW_VERIFY_THREAD(checker.isOnThread(), "this test's thread");
#ifndef NDEBUG
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the process already runs other threads
  EXPECT_DEATH(LW_VERIFY_THREAD(!checker.isOnThread(), "another thread"), "called off its thread \\(another thread\\)");
#endif
}

}  // namespace
}  // namespace dispatch
