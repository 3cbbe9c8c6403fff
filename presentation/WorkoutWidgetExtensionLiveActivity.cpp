/*
 * Supplies the two builders of the workout activity's configuration, one for the card and one for
 * the island. Calling body makes no views: each builder makes them from the context it is given,
 * so a changed state shows only once the builder is called again.
 */
#include "presentation/WorkoutWidgetExtensionLiveActivity.h"

#include "presentation/StatusView.h"

namespace liftwright {
namespace {

using namespace ui;
using Context = WorkoutWidgetExtensionLiveActivity::Configuration::Context;

// Reads the state alone, not the attributes. The counter joins the two texts unparsed, so "3" and
// "5" give "3 / 5".
DynamicIsland island(const Context& context) {
  const auto& state = context.state;
  return DynamicIsland{
      .expanded = {{.position = DynamicIslandExpandedRegionPosition::center,
                    .priority = 0,
                    .content = Text(state.workoutName)
                                   .font(Font::system(Font::TextStyle::title3, Font::Weight::medium).monospacedDigit())
                                   .foregroundColor(Color("PrimaryColor"))}},
      .compactLeading =
          Image::systemName("dumbbell.fill").imageScale(ImageScale::medium).foregroundColor(Color("PrimaryColor")),
      .compactTrailing = Text(LocalizedStringKey("%@ / %@", {state.currentSet, state.totalSets}))
                             .foregroundColor(Color("PrimaryColor"))
                             .frame({.maxWidth = 32}),
      .minimal = Image::systemName("timer").imageScale(ImageScale::medium).foregroundColor(Color::cyan),
      .keylineTint = Color::red,
  };
}

}  // namespace

WorkoutWidgetExtensionLiveActivity::Configuration WorkoutWidgetExtensionLiveActivity::body() const {
  // Returning View converts the StatusView, which builds the card and starts its countdown within
  // that call.
  return Configuration{
      .content = [](const Context& context) -> View { return StatusView(context.attributes, context.state); },
      .dynamicIsland = island,
  };
}

}  // namespace liftwright
