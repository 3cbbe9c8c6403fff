// Stored events as `events`, `events --json` and the page read them: any kind and payload text
// gives one JSON object, printable, that is either the event or marked damaged with a reason.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "simulator/commands/DeviceEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the kind, the rest the payload.
  const auto split = input.find('\n');
  device::Event event;
  event.id = 7;
  event.time = 1780304400000;
  event.kind = input.substr(0, split);
  event.payload = split == std::string::npos ? std::string() : input.substr(split + 1);
  const auto item = devicetool::eventJSON(event, "state.db");
  if (!item.is_object() || item["id"] != 7) __builtin_trap();
  if (item.contains("damaged") && !item["error"].is_string()) __builtin_trap();
  (void)item.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  (void)devicetool::eventText(item);
  return 0;
}
