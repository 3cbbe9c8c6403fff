#pragma once
// The widget that declares how the workout Live Activity looks.

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "presentation/ActivityConfiguration.h"

namespace liftwright {

struct WorkoutWidgetExtensionLiveActivity {
  using Configuration = ActivityConfiguration<WorkoutWidgetExtensionAttributes>;

  // Content: StatusView of the context. The island shows the workout name (expanded), a
  // dumbbell and the set counter (compact) and a timer symbol (minimal); never reps, weight or
  // the rest.
  Configuration body() const;
};

}  // namespace liftwright
