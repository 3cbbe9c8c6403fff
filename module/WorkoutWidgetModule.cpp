// What the script host publishes of WorkoutWidgetModule.

#include "module/WorkoutWidgetModule.h"

namespace liftwright {

void WorkoutWidgetModule::startLiveActivity(Number) {}

void WorkoutWidgetModule::resume() {}

namespace {

using M = WorkoutWidgetModule;
using scripthost::method;

// Published under its class name, made on any thread, every method run on the module's queue.
const bool registered = scripthost::registerModule<WorkoutWidgetModule>(
    "WorkoutWidgetModule", "", false,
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
    });

}  // namespace
}  // namespace liftwright
