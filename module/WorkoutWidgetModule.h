#pragma once
// The native module through which the script drives the workout Live Activity, the home-screen
// widgets' data and the rest notification. The script host creates it and calls its exported
// methods on the module's own serial queue; each returns at once.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/Activity.h"

namespace liftwright {

class WorkoutWidgetModule : public std::enable_shared_from_this<WorkoutWidgetModule> {
 public:
  using WorkoutActivity = activitykit::Activity<WorkoutWidgetExtensionAttributes>;
  using ContentState = WorkoutWidgetExtensionAttributes::ContentState;
  using Text = std::optional<std::string>;  // absent when the script passes null

  WorkoutWidgetModule() = default;

  // Live Activity control.
  void startActivity(const Text& workoutName, const Text& totalSets, const Text& currentSet,
                     const Text& currentReps, const Text& currentWeight, const Text& restingDuration,
                     std::optional<bool> isResting);
  void increaseReps();
  void stopLiveActivity();

  // The rest notification; native code only.
  void scheduleLocalNotification(const Text& title, const Text& body, double interval);
  void cancelLocalNotification();

  // The workout Live Activity this module started and still considers running.
  std::shared_ptr<WorkoutActivity> currentActivity() const;

 private:
  void setCurrentActivity(std::shared_ptr<WorkoutActivity> activity);

  void startUpdateTask(ContentState state);
  void startNewActivityTask(WorkoutActivity::Content content);
  static void startEndAllTask();
  static void endAllActivities();

  // Read and written from the module queue and from background tasks.
  mutable std::mutex activityMutex_;
  std::shared_ptr<WorkoutActivity> currentActivity_;
};

}  // namespace liftwright
