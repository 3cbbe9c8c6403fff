#pragma once
// Lengths of time as people type them on a command line: "90" (seconds), "90s", "1m30s", "1.5h",
// "250ms", "2d".

#include <optional>
#include <string_view>

namespace os {

// Seconds, or none for text that is no such length: empty, a sign, spaces, an unknown or repeated
// unit, a bare number after a unit ("1m30"), or a total that is not finite. A unit is one of ms,
// s, m, h, d; the groups may come in any order ("30s1m" is 90 s).
std::optional<double> parseDuration(std::string_view text);

// The forms parseDuration takes, for messages: "90, 90s, 1m30s, 1.5h or 250ms".
inline constexpr const char* durationForms = "90, 90s, 1m30s, 1.5h or 250ms";

}  // namespace os
