/*
 * Checks the interval of a trigger the app makes, throwing before any request can carry a bad one.
 */
#include "platform/usernotifications/UNTimeIntervalNotificationTrigger.h"

#include <cmath>
#include <stdexcept>

namespace usernotifications {

UNTimeIntervalNotificationTrigger::UNTimeIntervalNotificationTrigger(double timeInterval, bool repeats)
    : timeInterval_(timeInterval), repeats_(repeats) {
  // NaN compares false with 0, so only the finiteness test stops it.
  if (!std::isfinite(timeInterval) || timeInterval <= 0)
    throw std::invalid_argument("time interval must be greater than 0");
  if (repeats && timeInterval < 60) throw std::invalid_argument("time interval must be at least 60 if repeating");
}

}  // namespace usernotifications
