#include "platform/os/Duration.h"

#include <charconv>
#include <cmath>
#include <string>

namespace os {

std::optional<double> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double total = 0;
  std::string seen;  // the units used so far, each once
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end) {
    // A number: digits with an optional fraction and exponent; no sign, no spaces, no "inf".
    if (!(*at >= '0' && *at <= '9') && *at != '.') return std::nullopt;
    double value = 0;
    const auto [after, error] = std::from_chars(at, end, value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    at = after;
    std::string_view unit;
    if (end - at >= 2 && at[0] == 'm' && at[1] == 's')
      unit = "ms";
    else if (at != end && (*at == 's' || *at == 'm' || *at == 'h' || *at == 'd'))
      unit = std::string_view(at, 1);
    // A bare number is seconds, and only alone.
    if (unit.empty()) {
      if (at != end || !seen.empty()) return std::nullopt;
      return value;
    }
    const char tag = unit == "ms" ? 'u' : unit[0];
    if (seen.find(tag) != std::string::npos) return std::nullopt;
    seen += tag;
    at += unit.size();
    const double scale = unit == "ms" ? 0.001 : unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : 86400;
    total += value * scale;
  }
  if (!std::isfinite(total)) return std::nullopt;
  return total;
}

}  // namespace os
