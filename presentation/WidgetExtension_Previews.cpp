/*
 * Picks the card or a plain notice for the given system version.
 */
#include "presentation/WidgetExtension_Previews.h"

#include "presentation/StatusView.h"

namespace liftwright {

ui::View WidgetExtension_Previews::previews(SystemVersion system) {
  // Compared by major, minor, then patch: 16.1.9 gets the notice, 16.2.0 the card.
  if (system < liveActivitiesSince) return ui::Text("Live Activity requires iOS 16.2 or later");
  return StatusView(WorkoutWidgetExtensionAttributes(), WorkoutWidgetExtensionAttributes::ContentState{});
}

}  // namespace liftwright
