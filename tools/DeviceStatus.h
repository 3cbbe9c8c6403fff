#pragma once
// What `liftwright-device status` reports: the device's state as one JSON object (a contract other
// tools read), and the same for people.

#include <nlohmann/json.hpp>
#include <string>

#include "platform/device/Device.h"

namespace devicetool {

nlohmann::ordered_json statusJSON(device::Device& device, device::TimePoint now);
std::string statusText(device::Device& device, device::TimePoint now);

}  // namespace devicetool
