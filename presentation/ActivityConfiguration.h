#pragma once
// A widget's Live Activity configuration: how an activity of one attributes type looks on the
// lock screen and in the Dynamic Island, built from the activity's current state.

#include <functional>

#include "platform/ui/View.h"
#include "presentation/DynamicIsland.h"

namespace liftwright {

template <class Attributes>
struct ActivityViewContext {
  Attributes attributes;
  typename Attributes::ContentState state;
};

template <class Attributes>
struct ActivityConfiguration {
  using Context = ActivityViewContext<Attributes>;

  // The lock-screen and banner view.
  std::function<ui::View(const Context&)> content;
  std::function<DynamicIsland(const Context&)> dynamicIsland;
};

}  // namespace liftwright
