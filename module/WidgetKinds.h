#pragma once
// The home-screen widgets the app's widget extension declares, by kind: one list for the widget
// data writers, the device's `set widgets` and its messages to read. Header only: any library may
// include it without linking to module.

#include <array>

namespace liftwright {

inline constexpr const char* workoutWidgetKind = "Workout";
inline constexpr const char* nutritionWidgetKind = "Nutrition";
inline constexpr const char* todaysWorkoutWidgetKind = "TodaysWorkoutWidget";

inline constexpr std::array<const char*, 3> widgetKinds{workoutWidgetKind, nutritionWidgetKind,
                                                        todaysWorkoutWidgetKind};

}  // namespace liftwright
