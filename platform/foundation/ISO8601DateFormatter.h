#pragma once
// Dates as ISO 8601 text in UTC, as the phone's ISO8601DateFormatter writes them for the internet
// date-time format: "2026-12-15T02:46:07Z", or with fractional seconds "2026-12-15T02:46:07.250Z".

#include <chrono>
#include <string>

namespace foundation {

struct ISO8601DateFormatter {
  // Milliseconds after the seconds; otherwise the time is cut to whole seconds.
  bool withFractionalSeconds = false;

  std::string string(std::chrono::system_clock::time_point date) const;
};

}  // namespace foundation
