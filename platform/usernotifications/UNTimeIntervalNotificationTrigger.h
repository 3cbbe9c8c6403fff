#pragma once

#include <optional>

#include "platform/dispatch/Clock.h"

namespace usernotifications {

class UNUserNotificationCenter;

// Fires once (or every interval) the given number of seconds after the request is added.
class UNTimeIntervalNotificationTrigger {
 public:
  // Throws std::invalid_argument for an interval that is not above 0, or below 60 when
  // repeating, as the phone does.
  UNTimeIntervalNotificationTrigger(double timeInterval, bool repeats);

  // Seconds from adding the request to its due time. The center keeps due times, not intervals:
  // in a request it hands back, this counts from that reading instead (0 once delivered).
  double timeInterval() const { return timeInterval_; }
  bool repeats() const { return repeats_; }
  // The due time of a pending request the center hands back; none for a trigger the app made
  // and for one that has fired.
  const std::optional<dispatch::Clock::time_point>& nextTriggerDate() const { return nextTriggerDate_; }

 private:
  friend class UNUserNotificationCenter;
  // A trigger read back from the center; not checked, as the center has already taken it.
  UNTimeIntervalNotificationTrigger(double timeInterval, bool repeats,
                                    std::optional<dispatch::Clock::time_point> nextTriggerDate)
      : timeInterval_(timeInterval), repeats_(repeats), nextTriggerDate_(nextTriggerDate) {}

  double timeInterval_;
  bool repeats_;
  std::optional<dispatch::Clock::time_point> nextTriggerDate_;
};

}  // namespace usernotifications
