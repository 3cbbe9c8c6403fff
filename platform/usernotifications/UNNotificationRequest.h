/*
 * Joins a notification's content to the time-interval trigger that schedules it, under the
 * identifier that names the request.
 */
#pragma once

#include <string>

#include "platform/usernotifications/UNMutableNotificationContent.h"
#include "platform/usernotifications/UNTimeIntervalNotificationTrigger.h"

namespace usernotifications {

struct UNNotificationRequest {
  std::string identifier;
  UNMutableNotificationContent content;
  UNTimeIntervalNotificationTrigger trigger;
};

}  // namespace usernotifications
