#pragma once
// The native module through which the script drives the workout Live Activity, the home-screen
// widgets' data and the rest notification. The script host creates it and calls its exported
// methods on the module's own serial queue; each returns at once.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/Activity.h"
#include "platform/foundation/URL.h"
#include "platform/scripthost/ModuleClass.h"

namespace dispatch {
class DispatchQueue;
}

namespace liftwright {

class WorkoutWidgetModule : public scripthost::NativeModule {
 public:
  using WorkoutActivity = activitykit::Activity<WorkoutWidgetExtensionAttributes>;
  using ContentState = WorkoutWidgetExtensionAttributes::ContentState;
  // What the script passes; each is absent when the script passes null.
  using Text = std::optional<std::string>;
  using Number = std::optional<double>;
  using List = std::optional<scripthost::Array>;

  // Published under its class name, made on any thread, every method run on the module's queue.
  static scripthost::ModuleClass moduleClass();

  WorkoutWidgetModule();

  // Live Activity control.
  void startActivity(const Text& workoutName, const Text& totalSets, const Text& currentSet, const Text& currentReps,
                     const Text& currentWeight, const Text& restingDuration, std::optional<bool> isResting);
  void increaseReps();
  void stopLiveActivity();

  // The rest notification; native code only.
  void scheduleLocalNotification(const Text& title, const Text& body, double interval);
  void cancelLocalNotification();

  // The workout Live Activity this module started and still considers running.
  std::shared_ptr<WorkoutActivity> currentActivity() const;

  // Methods the script may call that do nothing.
  void startLiveActivity(Number timestamp);
  void resume();

  // Workout widget data.
  void showWorkoutWidget(const Text& workoutName, Number totalExercises, const List& thumbnailURLs,
                         const List& nextThumbnailURLs, Number days);
  void showWorkoutRestDayWidget();
  void showSummaryWorkoutWidget(const Text& workoutName, Number totalExercises, const Text& workoutImageURL,
                                Number days, Number minutes, Number calories, Number totalSets);
  void saveWorkoutWidgetInfo(const Text& activeWorkout, const Text& lastCompletedWorkout,
                             const Text& workoutCompleteDate);

  // Nutrition widget data and the free-form shared storage.
  void saveNutritionWidgetDataOfMeals(const List& meals);
  void saveNutritionWidgetDataOfCalories(Number caloriesLeft, Number caloriesGoal, Number proteinsGoal,
                                         Number carbsGoal, Number proteinsConsumed, Number carbsConsumed,
                                         Number fatsGoal, Number fatsConsumed);
  // Fulfils once the value is stored; rejects with "error" and why when it cannot be encoded,
  // the suite cannot be opened or the store fails (a full disk): never reported as saved then.
  void saveDataToSharedStorage(const List& data, const Text& key, scripthost::Promise promise);

  // Shared by the widget methods.
  // Calls `continuation` once, on WidgetKit's delivery thread, with whether a widget of that kind
  // is on the home screen; a failed query counts as none.
  void isWidgetConfigured(const std::string& kind, std::function<void(bool)> continuation);
  // Downloads, resizes (aspect fill) and saves the images as "<prefix><index>.png" in the app
  // group container; the completion gets the file names on the main thread. Never completes
  // when there is no container.
  void saveThumbnails(const std::vector<foundation::URL>& urls, std::string prefix, double width, double height,
                      std::function<void(std::vector<std::string>)> completion);
  // "dd-MM-yyyy" today, in the device's locale, calendar and time zone.
  std::string dayStamp() const;

 private:
  // saveThumbnails with each URL's own file name, or none for a URL that yielded no image.
  void saveThumbnailsByURL(const std::vector<foundation::URL>& urls, std::string prefix, double width, double height,
                           std::function<void(std::vector<std::optional<std::string>>)> completion);

  // What the script's nulls read as: the empty text, the number 0.
  static std::string text(const Text& value) { return value.value_or(std::string()); }
  static double number(Number value) { return value.value_or(0); }

  std::shared_ptr<WorkoutWidgetModule> self() {
    return std::static_pointer_cast<WorkoutWidgetModule>(shared_from_this());
  }
  void setCurrentActivity(std::shared_ptr<WorkoutActivity> activity);

  void startUpdateTask(ContentState state);
  void startNewActivityTask(WorkoutActivity::Content content);
  void startEndAllTask();
  static void endAllActivities();

  // Read and written from the module queue and from the activity tasks.
  mutable std::mutex activityMutex_;
  std::shared_ptr<WorkoutActivity> currentActivity_;
  // The update, new-activity and end-all tasks run here one at a time, in the order of the calls
  // that started them, so the last call's state is the one shown. Off the module queue; nobody
  // waits for them.
  std::shared_ptr<dispatch::DispatchQueue> activityTasks_;
};

}  // namespace liftwright
