/*
 * Turns a dismissal policy into a point in time, counted from the activity's end.
 */
#include "platform/activitykit/ActivityUIDismissalPolicy.h"

#include <algorithm>

namespace activitykit {

dispatch::Clock::time_point ActivityUIDismissalPolicy::dismissalDate(dispatch::Clock::time_point endedAt) const {
  const auto latest = endedAt + std::chrono::hours(4);
  switch (kind_) {
    case Kind::immediate: return endedAt;
    // Only after() fills date_, so it is read in this case alone. For an end at 12:00, a date of
    // 11:00 gives 12:00 and one of 18:00 gives 16:00.
    case Kind::after: return std::clamp(*date_, endedAt, latest);
    case Kind::defaultPolicy: break;
  }
  return latest;
}

}  // namespace activitykit
