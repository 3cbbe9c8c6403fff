// Starting, updating and ending the workout Live Activity.

#include <utility>

#include "activity/RestingDuration.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/activitykit/ActivityAuthorizationInfo.h"
#include "platform/dispatch/Task.h"

namespace liftwright {
namespace {

WorkoutWidgetModule::WorkoutActivity::Content makeContent(WorkoutWidgetModule::ContentState state) {
  return {std::move(state), std::nullopt, 0};
}

}  // namespace

std::shared_ptr<WorkoutWidgetModule::WorkoutActivity> WorkoutWidgetModule::currentActivity() const {
  std::lock_guard lock(activityMutex_);
  return currentActivity_;
}

void WorkoutWidgetModule::setCurrentActivity(std::shared_ptr<WorkoutActivity> activity) {
  std::lock_guard lock(activityMutex_);
  currentActivity_ = std::move(activity);
}

void WorkoutWidgetModule::startActivity(const Text& workoutName, const Text& totalSets, const Text& currentSet,
                                        const Text& currentReps, const Text& currentWeight, const Text& restingDuration,
                                        std::optional<bool> isResting) {
  // The rest notification comes first, whatever the Live Activity settings say.
  const double seconds = restingSeconds(text(restingDuration));
  scheduleLocalNotification("Rest Time Completed", "You can start the next set", seconds);

  if (!activitykit::ActivityAuthorizationInfo().areActivitiesEnabled()) return;

  ContentState state(text(workoutName), text(totalSets), text(currentSet), text(currentReps), text(currentWeight),
                     text(restingDuration), isResting.value_or(false));
  auto content = makeContent(state);
  if (currentActivity()) {
    startUpdateTask(std::move(state));
    return;
  }
  startNewActivityTask(std::move(content));
}

void WorkoutWidgetModule::increaseReps() {
  ContentState state;
  state.currentReps = "38";
  startUpdateTask(std::move(state));
}

void WorkoutWidgetModule::stopLiveActivity() {
  setCurrentActivity(nullptr);
  cancelLocalNotification();
  startEndAllTask();
}

void WorkoutWidgetModule::startUpdateTask(ContentState state) {
  dispatch::Task::detached([self = self(), state = std::move(state)] {
    auto activity = self->currentActivity();
    if (!activity) return;
    activity->update(makeContent(state));
  });
}

void WorkoutWidgetModule::startNewActivityTask(WorkoutActivity::Content content) {
  dispatch::Task::detached([self = self(), content = std::move(content)] {
    endAllActivities();
    try {
      self->setCurrentActivity(WorkoutActivity::request(WorkoutWidgetExtensionAttributes(), content));
    } catch (const std::exception&) {
      // Refused: hold nothing, so the next start requests anew.
    }
  });
}

void WorkoutWidgetModule::startEndAllTask() {
  dispatch::Task::detached([] { endAllActivities(); });
}

void WorkoutWidgetModule::endAllActivities() {
  for (const auto& activity : WorkoutActivity::activities())
    activity->end(std::nullopt, activitykit::ActivityUIDismissalPolicy::immediate());
}

}  // namespace liftwright
