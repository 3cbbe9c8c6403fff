#pragma once

namespace usernotifications {

// Fires once (or every interval) the given number of seconds after the request is added.
class UNTimeIntervalNotificationTrigger {
 public:
  // Throws std::invalid_argument for an interval that is not above 0, or below 60 when
  // repeating, as the phone does.
  UNTimeIntervalNotificationTrigger(double timeInterval, bool repeats);

  double timeInterval() const { return timeInterval_; }
  bool repeats() const { return repeats_; }

 private:
  double timeInterval_;
  bool repeats_;
};

}  // namespace usernotifications
