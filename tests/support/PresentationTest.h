#pragma once
// What the presentation's tests share: a device with a still clock and the build's app bundle,
// the lock-screen card and the island laid out as the phone draws them, and compact views of
// the laid-out tree.

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/Layout.h"
#include "presentation/StatusView.h"
#include "presentation/WorkoutWidgetExtensionLiveActivity.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/UiTest.h"

namespace presentationtest {

using foundation::Value;
using State = liftwright::WorkoutWidgetExtensionAttributes::ContentState;

inline constexpr double cardWidth = 418;

inline const State typical{.workoutName = "Upper Body Power",
                           .totalSets = "4",
                           .currentSet = "2",
                           .currentReps = "12",
                           .currentWeight = "80",
                           .restingDuration = "90"};

inline ui::LayoutTree layCard(const State& state) {
  return ui::layout(liftwright::StatusView({}, state).body(), {cardWidth, std::nullopt});
}

inline Value card(const State& state) { return layCard(state).json(); }

inline liftwright::DynamicIsland island(const State& state) {
  return liftwright::WorkoutWidgetExtensionLiveActivity().body().dynamicIsland({{}, state});
}

// The element reached by following child indexes from `root`.
inline const Value& at(const Value& root, std::initializer_list<std::size_t> path) {
  const Value* element = &root;
  for (std::size_t index : path) element = &(*element)["children"].at(index);
  return *element;
}

// One text per modifier, innermost first, e.g. "padding(insets=0 20 0 20)": the modifier's
// values without the frames that layout gave.
std::vector<std::string> modifiers(const Value& element);

// Every element of a laid-out tree, depth first, backgrounds included.
inline std::vector<const Value*> all(const Value& root) {
  return uitest::elements(root, [](const Value&) { return true; });
}

class PresentationTest : public testsupport::DeviceTest {};

}  // namespace presentationtest
