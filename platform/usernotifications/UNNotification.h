#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/usernotifications/UNNotificationRequest.h"

namespace usernotifications {

// A notification the system has delivered: when, and the request it was scheduled with.
struct UNNotification {
  dispatch::Clock::time_point date;
  UNNotificationRequest request;
};

}  // namespace usernotifications
