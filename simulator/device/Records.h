#pragma once
// What the device keeps about the apps' Live Activities and notifications, as the system
// frameworks read it back. Plain values: how they are stored stays in the device's stores.

#include <chrono>
#include <optional>
#include <string>

namespace device {

using TimePoint = std::chrono::system_clock::time_point;

struct ActivityRecord {
  std::string id;
  std::string type;          // the attributes type
  std::string attributes;    // encoded attributes
  std::string contentState;  // encoded content state
  std::optional<TimePoint> staleDate;
  double relevanceScore = 0;
  bool active = true;
  TimePoint requestedAt;
  TimePoint updatedAt;
  std::optional<TimePoint> endedAt;
  std::optional<TimePoint> dismissedAt;  // taken off the lock screen
};

struct NotificationRecord {
  std::string identifier;
  std::string title;
  std::string body;
  std::string sound;  // a bundle file name, or "default"
  TimePoint fireDate;
  std::optional<TimePoint> deliveredDate;
};

}  // namespace device
