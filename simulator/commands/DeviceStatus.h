#pragma once
// What `liftwright-device status` reports: the device's state as one JSON object (a contract other
// tools read), and the same for people.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "simulator/device/Device.h"

namespace devicetool {

// The JSON's form; raised when a field changes meaning or goes away.
constexpr int statusSchema = 1;

// Active Live Activities only, unless `all` (then ended ones too).
nlohmann::ordered_json statusJSON(device::Device& device, device::TimePoint now, bool all = false);
std::string statusText(device::Device& device, device::TimePoint now, bool all = false);

}  // namespace devicetool
