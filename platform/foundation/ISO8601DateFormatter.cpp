/*
 * Turns a time point into ISO 8601 text in UTC and back. Writing splits the time into whole
 * seconds, which gmtime_r breaks down, and a remainder in milliseconds. Reading moves one cursor,
 * `at`, from left to right: the helpers advance it only on success, the first mismatch ends in
 * nullopt, and the moment is computed only once the whole text is used up.
 */
#include "platform/foundation/ISO8601DateFormatter.h"

#include <cstdio>
#include <ctime>

namespace foundation {

std::string ISO8601DateFormatter::string(std::chrono::system_clock::time_point date) const {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the remainder stays within 0 to 999 before 1970 too: 1 ms
  // before the epoch gives millis -1 and seconds -1, written as 23:59:59 with .999.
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

namespace {

// `count` digits at `at`, moving past them; none when they are not all digits.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // `at` never passes the end of the text, so this unsigned subtraction cannot wrap.
  if (text.size() - at < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool take(std::string_view text, std::size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ISO8601DateFormatter::date(std::string_view text) const {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !take(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !take(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || !take(text, at, 'T')) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !take(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !take(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  // A leap second such as 23:59:60 gives none.
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const year_month_day calendarDay{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!calendarDay.ok()) return std::nullopt;
  milliseconds fraction{0};
  if (take(text, at, '.')) {
    const std::size_t first = at;
    // A digit weighs a tenth of the one before it: .25 adds 200 ms and 50 ms. From the fourth
    // digit on the scale is 0, so further digits are consumed but add nothing.
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += milliseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  minutes offset{0};
  if (!take(text, at, 'Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto offsetHours = digits(text, at, 2);
    if (!offsetHours || !take(text, at, ':')) return std::nullopt;
    const auto offsetMinutes = digits(text, at, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    // Subtracted from the local time below: 03:46:07+01:00 gives 02:46:07 UTC.
    offset = minutes(sign * (*offsetHours * 60 + *offsetMinutes));
  }
  if (at != text.size()) return std::nullopt;
  // In whole seconds every year 0000-9999 fits; the clock's own ticks hold about 1678-2261.
  const sys_seconds moment = sys_days(calendarDay) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
  // The range is tested in seconds before the conversion to clock ticks, which could overflow. The
  // second taken off the top leaves room for the fraction, at most 999 ms, added afterwards.
  constexpr auto earliest = duration_cast<seconds>(system_clock::duration::min()) + seconds(1);
  constexpr auto latest = duration_cast<seconds>(system_clock::duration::max()) - seconds(1);
  if (moment.time_since_epoch() < earliest || moment.time_since_epoch() > latest) return std::nullopt;
  return time_point_cast<system_clock::duration>(moment) + fraction;
}

}  // namespace foundation
