/*
 * Carries what a notification says, in title and body, and the sound it plays, if any.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/usernotifications/UNNotificationSound.h"

namespace usernotifications {

struct UNMutableNotificationContent {
  std::string title;
  std::string body;
  std::optional<UNNotificationSound> sound;  // none: silent
};

}  // namespace usernotifications
