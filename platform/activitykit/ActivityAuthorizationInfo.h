#pragma once

namespace activitykit {

class ActivityAuthorizationInfo {
 public:
  // Whether the user allows this app's Live Activities (the device setting).
  bool areActivitiesEnabled() const;
};

}  // namespace activitykit
