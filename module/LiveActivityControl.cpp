// Starting, updating and ending the workout Live Activity.

#include <string>
#include <utility>

#include "activity/RestingDuration.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/activitykit/ActivityAuthorizationError.h"
#include "platform/activitykit/ActivityAuthorizationInfo.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/os/Logger.h"

namespace liftwright {
namespace {

constexpr os::Logger activityLog("module");

// Why the system refused a Live Activity, in the words a developer would look for.
std::string refusalReason(const activitykit::ActivityAuthorizationError& refusal) {
  using Code = activitykit::ActivityAuthorizationError::Code;
  switch (refusal.code()) {
    case Code::denied: return "Live Activities are turned off for the app";
    case Code::attributesTooLarge: return "its content state is over the size the system keeps";
    case Code::globalMaximumExceeded:
    case Code::targetMaximumExceeded: return "too many Live Activities are running";
    case Code::persistenceFailure: return "the system could not store it";
    case Code::unsupported: return "the device does not support Live Activities";
    case Code::visibility: return "the app is not in the foreground";
  }
  // Reached only by a code outside the cases above, since each of them returns.
  return "unknown reason";
}

WorkoutWidgetModule::WorkoutActivity::Content makeContent(WorkoutWidgetModule::ContentState state) {
  return {std::move(state), std::nullopt, 0};
}

}  // namespace

// The queue is serial, so updates, starts and ends run one at a time in the order they were
// queued.
WorkoutWidgetModule::WorkoutWidgetModule()
    : activityTasks_(dispatch::DispatchQueue::makeSerial("WorkoutWidgetModule.activityTasks")) {}

// Returns its own shared pointer, so the caller can use the activity after the lock is released,
// even if another thread clears or replaces the member meanwhile.
std::shared_ptr<WorkoutWidgetModule::WorkoutActivity> WorkoutWidgetModule::currentActivity() const {
  std::lock_guard lock(activityMutex_);
  return currentActivity_;
}

void WorkoutWidgetModule::setCurrentActivity(std::shared_ptr<WorkoutActivity> activity) {
  std::lock_guard lock(activityMutex_);
  currentActivity_ = std::move(activity);
}

// Schedules the rest notification, then queues either an update of the held activity or a request
// for a new one. The choice is made on the calling thread, while a new activity is stored later on
// the queue. Two quick starts can therefore both take the request path; the second task then ends
// the first one's activity before requesting its own.
void WorkoutWidgetModule::startActivity(const Text& workoutName, const Text& totalSets, const Text& currentSet,
                                        const Text& currentReps, const Text& currentWeight, const Text& restingDuration,
                                        std::optional<bool> isResting) {
  // The rest notification comes first, whatever the Live Activity settings say.
  const double seconds = restingSeconds(text(restingDuration));
  scheduleLocalNotification("Rest Time Completed", "You can start the next set", seconds);

  if (!activitykit::ActivityAuthorizationInfo().areActivitiesEnabled()) {
    activityLog.info("Live Activities are turned off on the device: no Live Activity was started or updated");
    return;
  }

  // A missing resting flag counts as not resting.
  ContentState state{text(workoutName),   text(totalSets),       text(currentSet),         text(currentReps),
                     text(currentWeight), text(restingDuration), isResting.value_or(false)};
  // Built from a copy, because the update branch below still needs the state to move from.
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

// The held activity is cleared at once, not on the queue. With no start pending, an update still
// waiting there finds null and does nothing, and the next startActivity requests a new activity
// rather than updating one about to end.
void WorkoutWidgetModule::stopLiveActivity() {
  setCurrentActivity(nullptr);
  cancelLocalNotification();
  startEndAllTask();
}

void WorkoutWidgetModule::startUpdateTask(ContentState state) {
  // Capturing self() keeps the module alive until the task has run.
  activityTasks_->async([self = self(), state = std::move(state)] {
    // Read again here, because the activity seen when the task was queued may have been cleared or
    // replaced since.
    auto activity = self->currentActivity();
    if (!activity) return;
    // Updating reports no failure; one the device could not store (a full disk) is only logged.
    try {
      activity->update(makeContent(state));
    } catch (const std::exception& failure) {
      activityLog.warning(std::string("the Live Activity was not updated: ") + failure.what());
    }
  });
}

void WorkoutWidgetModule::startNewActivityTask(WorkoutActivity::Content content) {
  activityTasks_->async([self = self(), content = std::move(content)] {
    // Ending comes before the request, so earlier activities do not stay beside the new one. It
    // covers whatever the system lists, not just the activity this module holds.
    endAllActivities();
    try {
      self->setCurrentActivity(WorkoutActivity::request(WorkoutWidgetExtensionAttributes(), content));
    } catch (const activitykit::ActivityAuthorizationError& refusal) {
      // Refused: hold nothing, so the next start requests anew.
      activityLog.info("the Live Activity request was refused: " + refusalReason(refusal) + " (" + refusal.what() +
                       ")");
    } catch (const std::exception& failure) {
      // Not stored (a full disk): as refused, and said why.
      activityLog.warning(std::string("no Live Activity was started: ") + failure.what());
    }
  });
}

void WorkoutWidgetModule::startEndAllTask() {
  // Needs no module state, so unlike the other tasks it does not hold the module.
  activityTasks_->async([] { endAllActivities(); });
}

void WorkoutWidgetModule::endAllActivities() {
  // Ending reports no failure: one the device cannot store (a full disk) is logged, and the
  // next activity is still requested.
  std::vector<std::shared_ptr<WorkoutActivity>> running;
  // If the list cannot be read it stays empty, the loop below does nothing, and the caller carries
  // on.
  try {
    running = WorkoutActivity::activities();
  } catch (const std::exception& failure) {
    activityLog.warning(std::string("the running Live Activities could not be read: ") + failure.what());
  }
  for (const auto& activity : running) {
    // Each activity has its own try, so one that fails to end does not keep the rest running.
    try {
      activity->end(std::nullopt, activitykit::ActivityUIDismissalPolicy::immediate());
    } catch (const std::exception& failure) {
      activityLog.warning("Live Activity " + activity->id() + " was not ended: " + failure.what());
    }
  }
}

}  // namespace liftwright
