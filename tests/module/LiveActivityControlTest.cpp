/*
 * Checks that the module keeps a single Live Activity in step with the calls it gets: a start
 * requests one or updates the one held, and a stop ends it. Tests act through the fixture's
 * start() and call(), then compare the activities stored on the device with the handle the module
 * holds. Extra module instances play earlier runs of the app, whose activities a module without a
 * handle ends before it requests its own. Later tests queue calls back to back without waiting, so
 * they must call drain() before they look. The last one makes the device's database refuse writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/module/WorkoutWidgetModuleFixture.h"

namespace liftwright {
namespace {

using ::testing::SizeIs;

// All values but the flag are text. The rest of "90" also schedules a notification, which is why
// tests that start with this state find one pending.
const WorkoutWidgetModule::ContentState pushDay{"Push Day", "4", "2", "10", "60", "90", true};

TEST_F(WorkoutWidgetModuleTest, FirstStartRequestsAnActivityWithTheGivenState) {
  start(pushDay);

  auto active = activeActivities();
  ASSERT_THAT(active, SizeIs(1));
  EXPECT_EQ(stateOf(active[0]), pushDay);
  // The handle and the device's record are separate, so their ids are compared to show they mean
  // the same activity.
  ASSERT_NE(module_->currentActivity(), nullptr);
  EXPECT_EQ(module_->currentActivity()->id(), active[0].id);
  EXPECT_FALSE(active[0].staleDate.has_value());
  EXPECT_EQ(active[0].relevanceScore, 0);
}

TEST_F(WorkoutWidgetModuleTest, StartWhileHoldingAnActivityUpdatesItAndStartsNothingElse) {
  start(pushDay);
  auto next = pushDay;
  next.currentSet = "3";
  next.isResting = false;
  start(next);

  // Reads all activities, not only active ones: ending the first and requesting another would also
  // leave one active, but two in this list.
  auto all = device_->activities().all();
  ASSERT_THAT(all, SizeIs(1));
  EXPECT_TRUE(all[0].active);
  EXPECT_EQ(stateOf(all[0]), next);
  // The handle's own copy of the content has to follow the update too, not just the stored record.
  EXPECT_EQ(module_->currentActivity()->content().state, next);
}

TEST_F(WorkoutWidgetModuleTest, NewModuleEndsActivitiesLeftFromAnEarlierRunBeforeRequesting) {
  auto earlierRun = std::make_shared<WorkoutWidgetModule>();
  start(pushDay, earlierRun);
  // This start already ends the first activity, as the one below ends the second, so three are
  // stored in the end and only the last is active.
  start(pushDay, std::make_shared<WorkoutWidgetModule>());
  // The handle outlives its activity: another instance has ended it on the device, yet earlierRun
  // still holds it and can give its id.
  const auto leftover = earlierRun->currentActivity()->id();

  auto fresh = pushDay;
  fresh.workoutName = "Leg Day";
  start(fresh);

  auto all = device_->activities().all();
  ASSERT_THAT(all, SizeIs(3));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(all[i].active) << i;
    // Ended with no final content and taken off the lock screen at once.
    EXPECT_EQ(stateOf(all[i]), pushDay);
    EXPECT_EQ(all[i].dismissedAt, all[i].endedAt);
  }
  EXPECT_EQ(all[0].id, leftover);
  EXPECT_TRUE(all[2].active);
  EXPECT_EQ(stateOf(all[2]), fresh);
}

TEST_F(WorkoutWidgetModuleTest, ActivitiesPersistAcrossDeviceReopening) {
  start(pushDay);
  // A second Device on the same directory has only what was stored there, so this shows the state
  // was written and not just kept in memory.
  device::Device reopened(device_->directory());
  auto all = reopened.activities().all();
  ASSERT_THAT(all, SizeIs(1));
  EXPECT_EQ(stateOf(all[0]), pushDay);
}

TEST_F(WorkoutWidgetModuleTest, RefusedRequestLeavesNoHandleAndTheNextStartTriesAgain) {
  start(pushDay, std::make_shared<WorkoutWidgetModule>());  // left over from another instance
  device_->settings().setInjectedFailure(device::InjectedFailure::activityRequest, "visibility");
  start(pushDay);
  // With no handle kept after a refusal, the next start makes a new request instead of updating an
  // activity that was never made.
  EXPECT_EQ(module_->currentActivity(), nullptr);
  EXPECT_THAT(activeActivities(), SizeIs(0)) << "the leftover is ended before the request";

  device_->settings().setInjectedFailure(device::InjectedFailure::activityRequest, std::nullopt);
  // The injected failure is gone, so a limit of zero is now the only reason for refusal.
  device_->settings().setMaximumActivities(0);
  start(pushDay);
  EXPECT_EQ(module_->currentActivity(), nullptr);

  device_->settings().setMaximumActivities(5);
  start(pushDay);
  ASSERT_NE(module_->currentActivity(), nullptr);
  EXPECT_THAT(activeActivities(), SizeIs(1));
}

TEST_F(WorkoutWidgetModuleTest, OversizedStateIsRefusedOnRequestAndDroppedOnUpdate) {
  auto huge = pushDay;
  // The name alone takes the state past the size the device accepts.
  huge.workoutName = std::string(5000, 'x');
  start(huge);
  EXPECT_EQ(module_->currentActivity(), nullptr);
  EXPECT_THAT(activeActivities(), SizeIs(0));

  start(pushDay);
  // An activity is held by now, so this is an update. It is lost as a whole: the activity stays
  // active with the earlier state.
  start(huge);
  auto active = activeActivities();
  ASSERT_THAT(active, SizeIs(1));
  EXPECT_EQ(stateOf(active[0]), pushDay);
}

TEST_F(WorkoutWidgetModuleTest, WithLiveActivitiesOffOnlyTheRestNotificationIsScheduled) {
  device_->settings().setLiveActivitiesEnabled(false);
  start(pushDay);
  EXPECT_THAT(device_->activities().all(), SizeIs(0));
  EXPECT_EQ(module_->currentActivity(), nullptr);
  // The notification comes from the same start call but doesn't depend on the activity being
  // allowed.
  EXPECT_THAT(pending(), SizeIs(1));
}

TEST_F(WorkoutWidgetModuleTest, StopEndsEveryWorkoutActivityAndForgetsTheHandle) {
  start(pushDay, std::make_shared<WorkoutWidgetModule>());
  // This start ends the other instance's activity, so the stop below finds one active and one
  // already ended.
  start(pushDay);
  call([](WorkoutWidgetModule& m) { m.stopLiveActivity(); });

  EXPECT_EQ(module_->currentActivity(), nullptr);
  EXPECT_THAT(activeActivities(), SizeIs(0));
  EXPECT_THAT(pending(), SizeIs(0));

  // Since the stop dropped the handle, this start requests a new activity and doesn't try to
  // update an ended one.
  start(pushDay);
  EXPECT_NE(module_->currentActivity(), nullptr);
  EXPECT_THAT(activeActivities(), SizeIs(1));
}

TEST_F(WorkoutWidgetModuleTest, StopWithNothingRunningChangesNothing) {
  call([](WorkoutWidgetModule& m) { m.stopLiveActivity(); });
  EXPECT_EQ(module_->currentActivity(), nullptr);
  EXPECT_THAT(device_->activities().all(), SizeIs(0));
}

TEST_F(WorkoutWidgetModuleTest, IncreaseRepsShowsThirtyEightRepsOnTheHeldActivityOnly) {
  auto other = std::make_shared<WorkoutWidgetModule>();
  start(pushDay, other);
  // An activity is on the device, but it belongs to the other instance. increaseReps() goes by the
  // module's own handle and so does nothing here.
  call([](WorkoutWidgetModule& m) { m.increaseReps(); });
  EXPECT_EQ(stateOf(activeActivities().at(0)), pushDay) << "no activity held: nothing changes";
  // The one pending notification is from the start above; increaseReps() neither adds nor removes
  // one.
  EXPECT_THAT(pending(), SizeIs(1));

  call([](WorkoutWidgetModule& m) { m.increaseReps(); }, other);
  // The call replaces the whole state and doesn't count up from the 10 reps shown: name, sets,
  // weight and rest all go back to their defaults, and only the reps are set, to "38".
  ContentState expected;
  expected.currentReps = "38";
  EXPECT_EQ(stateOf(activeActivities().at(0)), expected);
}

TEST_F(WorkoutWidgetModuleTest, NullTextsBecomeEmpty) {
  call([](WorkoutWidgetModule& m) {
    m.startActivity(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  });
  auto active = activeActivities();
  ASSERT_THAT(active, SizeIs(1));
  EXPECT_EQ(stateOf(active[0]), ContentState{});
  // A missing duration counts as an empty one, which schedules nothing.
  EXPECT_THAT(pending(), SizeIs(0));
}

// Calls from the module queue race with the tasks they start; run under ThreadSanitizer.
TEST_F(WorkoutWidgetModuleTest, OverlappingCallsSettleOnOneHeldActivity) {
  // Mixes in increaseReps() in rounds 0, 5, 10 and 15 and a stop in rounds 6 and 13. The blocks
  // hold the module by shared pointer, so it lives until the last of them has run.
  for (int round = 0; round < 20; ++round) {
    queue_->async([module = module_, round] {
      auto state = pushDay;
      state.currentSet = std::to_string(round);
      module->startActivity(state.workoutName, state.totalSets, state.currentSet, state.currentReps,
                            state.currentWeight, state.restingDuration, state.isResting);
      if (round % 5 == 0) module->increaseReps();
      if (round % 7 == 6) module->stopLiveActivity();
    });
  }
  drain();
  // What the mix leaves behind is not checked. One start and one stop afterwards must still bring
  // the module to rest, with nothing active and no handle.
  start(pushDay);
  call([](WorkoutWidgetModule& m) { m.stopLiveActivity(); });
  EXPECT_THAT(activeActivities(), SizeIs(0));
  EXPECT_EQ(module_->currentActivity(), nullptr);
}

// Calls queued back to back, as a script sends them; the module queue runs each as it comes while
// the tasks they started may still be waiting.
void startQuickly(dispatch::DispatchQueue& queue, const std::shared_ptr<WorkoutWidgetModule>& module,
                  const std::vector<WorkoutWidgetModule::ContentState>& states) {
  // Returns without waiting, so the caller has to drain(). Each block takes its own copy of the
  // module pointer and the state, so the caller's vector may change or go away meanwhile.
  for (const auto& state : states)
    queue.async([module, state] {
      module->startActivity(state.workoutName, state.totalSets, state.currentSet, state.currentReps,
                            state.currentWeight, state.restingDuration, state.isResting);
    });
}

// States that differ only in their set, "1" up to `count`, so the set shown tells which call won.
std::vector<WorkoutWidgetModule::ContentState> numberedSets(int count) {
  std::vector<WorkoutWidgetModule::ContentState> states;
  for (int set = 1; set <= count; ++set) {
    auto state = pushDay;
    state.currentSet = std::to_string(set);
    states.push_back(state);
  }
  return states;
}

TEST_F(WorkoutWidgetModuleTest, QuickUpdatesEndInTheLastCallsState) {
  start(pushDay);
  const auto held = module_->currentActivity()->id();
  // The tasks' order varies from run to run: enough rounds to see a wrong one.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto states = numberedSets(10);
    // Makes the last state differ from round to round. Without it, a round whose updates were all
    // lost would still show set "10" from the round before and pass.
    states.back().workoutName = "round " + std::to_string(round);
    startQuickly(*queue_, module_, states);
    drain();
    auto active = activeActivities();
    ASSERT_THAT(active, SizeIs(1));
    // The same id proves that the burst updated the activity and never replaced it.
    EXPECT_EQ(active[0].id, held);
    ASSERT_EQ(stateOf(active[0]), states.back());
  }
}

TEST_F(WorkoutWidgetModuleTest, ABurstAtAColdStartLeavesExactlyOneActivity) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // A new instance, as at each launch, with the last launch's activity still shown.
    module_ = std::make_shared<WorkoutWidgetModule>();
    // The first call has to end any leftover and request an activity, while the other 29 may
    // arrive before that request has given a handle. None of them may request an activity of its
    // own.
    const auto states = numberedSets(30);
    startQuickly(*queue_, module_, states);
    drain();
    auto active = activeActivities();
    ASSERT_THAT(active, SizeIs(1));
    EXPECT_EQ(stateOf(active[0]), states.back());
    ASSERT_NE(module_->currentActivity(), nullptr);
    EXPECT_EQ(module_->currentActivity()->id(), active[0].id);
  }
}

TEST_F(WorkoutWidgetModuleTest, AStopAmongQuickCallsKeepsItsPlace) {
  start(pushDay);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const auto states = numberedSets(3);
    startQuickly(*queue_, module_, states);
    // Queued between two equal batches. A stop that took effect late would leave nothing active,
    // or cut off part of the second batch.
    queue_->async([module = module_] { module->stopLiveActivity(); });
    startQuickly(*queue_, module_, states);
    drain();
    // Everything before the stop is ended by it; what came after shows.
    auto active = activeActivities();
    ASSERT_THAT(active, SizeIs(1));
    EXPECT_EQ(stateOf(active[0]), states.back());
  }
}

TEST_F(WorkoutWidgetModuleTest, ActivityWritesThatFailEndNoTaskAndAreTriedAgainLater) {
  start(pushDay);
  const auto database = device_->directory() / "device.sqlite";
  // Adds triggers that make writes to the activities table fail; their names can be seen where
  // they are dropped below.
  failWrites(database, "activities");
  ::testing::internal::CaptureStderr();
  auto next = pushDay;
  next.currentSet = "3";
  start(next);                                                 // update
  // The handle is dropped even though the end can't be stored, so the next start takes the request
  // path and fails there as well.
  call([](WorkoutWidgetModule& m) { m.stopLiveActivity(); });  // end all
  start(next);                                                 // end all, then request
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("uncaught exception")));
  EXPECT_THAT(log, ::testing::HasSubstr("no room left on the device"));
  EXPECT_EQ(module_->currentActivity(), nullptr) << "a request that was not stored holds nothing";
  auto stuck = activeActivities();
  ASSERT_THAT(stuck, SizeIs(1));
  EXPECT_EQ(stateOf(stuck[0]), pushDay) << "nothing half-written";

  // Opens its own connection to the same file; dropping the triggers makes writes possible again.
  device::Database(database, {})
      .execute(
          "DROP TRIGGER no_room_INSERT_activities; DROP TRIGGER no_room_UPDATE_activities; "
          "DROP TRIGGER no_room_DELETE_activities");
  // With no handle held, this start ends the stuck activity and requests a new one, hence the
  // different id.
  start(next);
  auto active = activeActivities();
  ASSERT_THAT(active, SizeIs(1));
  EXPECT_EQ(stateOf(active[0]), next);
  EXPECT_NE(active[0].id, stuck[0].id);
}

}  // namespace
}  // namespace liftwright
