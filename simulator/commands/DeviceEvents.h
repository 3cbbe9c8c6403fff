#pragma once
// What `liftwright-device events` prints for one stored event: a JSON object (one line each with
// --json), or a line for people. A row that cannot be read whole is shown as damaged.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "simulator/device/EventLog.h"

namespace devicetool {

// {"id", "time", "kind", the payload's fields...}; a damaged row keeps what can be read and
// adds "damaged": true and "error" naming the file and what is wrong.
nlohmann::ordered_json eventJSON(const device::Event& event, const std::string& store);
// The same as one logfmt line: `id=12 time=... kind=app.exited pid=42 reason="the script failed"`.
std::string eventText(const nlohmann::ordered_json& event);

}  // namespace devicetool
