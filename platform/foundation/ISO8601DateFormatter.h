#pragma once
// Dates as ISO 8601 text in UTC, as the phone's ISO8601DateFormatter writes them for the internet
// date-time format: "2026-12-15T02:46:07Z", or with fractional seconds "2026-12-15T02:46:07.250Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

struct ISO8601DateFormatter {
  // Milliseconds after the seconds; otherwise the time is cut to whole seconds.
  bool withFractionalSeconds = false;

  std::string string(std::chrono::system_clock::time_point date) const;
  // The moment a date-time in the internet format names: "2026-12-15T02:46:07Z",
  // "2026-12-15T02:46:07.25Z", "2026-12-15T03:46:07+01:00"; none for anything else (a date that
  // does not exist, a missing zone, spaces, a moment the clock cannot hold: before 1678 or after
  // 2261). Fractions finer than a millisecond are cut.
  std::optional<std::chrono::system_clock::time_point> date(std::string_view text) const;
};

}  // namespace foundation
