/*
 * Reads the current device's setting on each call, so a change shows at once.
 */
#include "platform/activitykit/ActivityAuthorizationInfo.h"

#include "simulator/device/Device.h"

namespace activitykit {

bool ActivityAuthorizationInfo::areActivitiesEnabled() const {
  return device::Device::current()->settings().liveActivitiesEnabled();
}

}  // namespace activitykit
