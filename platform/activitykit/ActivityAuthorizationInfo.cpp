#include "platform/activitykit/ActivityAuthorizationInfo.h"

#include "platform/device/Device.h"

namespace activitykit {

bool ActivityAuthorizationInfo::areActivitiesEnabled() const {
  return device::Device::current()->settings().liveActivitiesEnabled();
}

}  // namespace activitykit
