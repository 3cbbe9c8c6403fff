#pragma once

#include <optional>

#include "platform/dispatch/Clock.h"

namespace activitykit {

// When an ended Live Activity leaves the lock screen.
class ActivityUIDismissalPolicy {
 public:
  // The system keeps an ended activity on the lock screen for up to four hours.
  static ActivityUIDismissalPolicy defaultPolicy() { return ActivityUIDismissalPolicy(Kind::defaultPolicy, {}); }
  static ActivityUIDismissalPolicy immediate() { return ActivityUIDismissalPolicy(Kind::immediate, {}); }
  // No later than four hours after the end.
  static ActivityUIDismissalPolicy after(dispatch::Clock::time_point date) {
    return ActivityUIDismissalPolicy(Kind::after, date);
  }

  // The moment the ended activity leaves the lock screen.
  dispatch::Clock::time_point dismissalDate(dispatch::Clock::time_point endedAt) const;

 private:
  enum class Kind { defaultPolicy, immediate, after };
  ActivityUIDismissalPolicy(Kind kind, std::optional<dispatch::Clock::time_point> date) : kind_(kind), date_(date) {}
  Kind kind_;
  std::optional<dispatch::Clock::time_point> date_;
};

}  // namespace activitykit
