#pragma once
// What a Live Activity shows in the Dynamic Island: the expanded regions, the two compact
// sides, the minimal view and the keyline tint, in the platform's order.

#include <optional>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/View.h"

namespace liftwright {

enum class DynamicIslandExpandedRegionPosition { leading, trailing, center, bottom };

struct DynamicIslandExpandedRegion {
  DynamicIslandExpandedRegionPosition position;
  // Regions of higher priority get their space first.
  double priority = 0;
  ui::View content;
};

struct DynamicIsland {
  std::vector<DynamicIslandExpandedRegion> expanded;
  ui::View compactLeading;
  ui::View compactTrailing;
  ui::View minimal;
  std::optional<ui::Color> keylineTint;
};

}  // namespace liftwright
