// What the script host publishes of WorkoutWidgetModule.

#include "module/WorkoutWidgetModule.h"

namespace liftwright {

// Builds the table by which the script host finds the module's methods, pairing each script-side
// name with a member function. startLiveActivity and resume are listed although their bodies are
// empty, so a script that calls them has no effect.
void WorkoutWidgetModule::startLiveActivity(Number) {}

void WorkoutWidgetModule::resume() {}

// The quoted names are what scripts call, so changing one breaks its callers even if the C++
// member keeps its name. The rest notification methods are left out, which keeps them native only.
scripthost::ModuleClass WorkoutWidgetModule::moduleClass() {
  using M = WorkoutWidgetModule;
  using scripthost::method;
  return scripthost::describeModule<WorkoutWidgetModule>({
      .className = "WorkoutWidgetModule",
      .methods =
          {
              method("startActivity", &M::startActivity),
              method("increaseReps", &M::increaseReps),
              method("stopLiveActivity", &M::stopLiveActivity),
              method("saveDataToSharedStorage", &M::saveDataToSharedStorage),
              method("showWorkoutRestDayWidget", &M::showWorkoutRestDayWidget),
              method("showWorkoutWidget", &M::showWorkoutWidget),
              method("showSummaryWorkoutWidget", &M::showSummaryWorkoutWidget),
              method("saveWorkoutWidgetInfo", &M::saveWorkoutWidgetInfo),
              method("saveNutritionWidgetDataOfMeals", &M::saveNutritionWidgetDataOfMeals),
              method("saveNutritionWidgetDataOfCalories", &M::saveNutritionWidgetDataOfCalories),
              method("startLiveActivity", &M::startLiveActivity),
              method("resume", &M::resume),
          },
  });
}

}  // namespace liftwright
