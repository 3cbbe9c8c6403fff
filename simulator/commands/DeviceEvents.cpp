#include "simulator/commands/DeviceEvents.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"
#include "platform/foundation/UnicodeText.h"

namespace devicetool {

using nlohmann::ordered_json;

ordered_json eventJSON(const device::Event& event, const std::string& store) {
  const bool kindReadable = foundation::isValidUTF8(event.kind);
  ordered_json item{
      {"id", event.id},
      {"time", device::eventTime(device::fromMillis(event.time))},
      {"kind", kindReadable ? event.kind : foundation::utf8FromUTF16(foundation::utf16FromUTF8(event.kind))}};
  // Stored text, read with care: the parser checks UTF-8 and the result must be an object.
  foundation::JSONReadProblem problem{};
  auto payload = foundation::readJSON<ordered_json>(event.payload, &problem);
  std::string error;
  if (!kindReadable)
    error = "its kind is not valid UTF-8";
  else if (problem == foundation::JSONReadProblem::tooDeep)
    error = "its payload nests deeper than " + std::to_string(foundation::maximumJSONDepth) + " levels";
  else if (payload.is_discarded())
    error = "its payload is not JSON";
  else if (!payload.is_object())
    error = "its payload is not a JSON object";
  if (!error.empty()) {
    item["damaged"] = true;
    item["error"] = "device state " + store + ": event " + std::to_string(event.id) + ": " + error;
    return item;
  }
  for (auto& [key, value] : payload.items())
    if (!item.contains(key)) item[key] = std::move(value);
  return item;
}

std::string eventText(const ordered_json& event) {
  std::string line = std::to_string(event["id"].get<long long>()) + "  " + event["time"].get<std::string>() + "  " +
                     event["kind"].get<std::string>();
  if (event.contains("damaged")) return line + "  damaged: " + event["error"].get<std::string>();
  for (const auto& [key, value] : event.items()) {
    if (key == "id" || key == "time" || key == "kind") continue;
    line += "  " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return line;
}

}  // namespace devicetool
