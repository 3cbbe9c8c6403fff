#pragma once
// The design-time preview of the lock-screen card: an empty workout on the largest phone.

#include <compare>
#include <string_view>

#include "platform/ui/View.h"

namespace liftwright {

struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend auto operator<=>(const SystemVersion&, const SystemVersion&) = default;
};

struct WidgetExtension_Previews {
  static constexpr std::string_view previewDevice = "iPhone 16 Pro Max";
  // Live Activities exist from iOS 16.2 on.
  static constexpr SystemVersion liveActivitiesSince{16, 2, 0};

  // StatusView of an all-empty state, or a notice on a system without Live Activities.
  static ui::View previews(SystemVersion system);
};

}  // namespace liftwright
