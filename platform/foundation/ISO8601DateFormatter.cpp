#include "platform/foundation/ISO8601DateFormatter.h"

#include <cstdio>
#include <ctime>

namespace foundation {

std::string ISO8601DateFormatter::string(std::chrono::system_clock::time_point date) const {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(date.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(date.time_since_epoch()).count());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out(text, static_cast<std::size_t>(length));
  if (withFractionalSeconds) {
    std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(millis - seconds * 1000LL));
    out += text;
  }
  return out + 'Z';
}

}  // namespace foundation
