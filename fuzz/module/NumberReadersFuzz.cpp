// The readers of the numbers a script sends as text: a meal's nutrient text (leading integer), a
// set count (whole number), and the rest duration, up to the date its notification is due.
// Each is checked against the C library's own reading of the same text.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "activity/RestingDuration.h"
#include "module/LeadingInteger.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "presentation/WholeNumber.h"

namespace {

using Clock = dispatch::Clock;

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void checkLeadingInteger(const std::string& text) {
  // strtoll reads the same prefix (up to a NUL, which is no digit either) and saturates at 64 bits.
  const long long reference = std::strtoll(text.c_str(), nullptr, 10);
  const long long expected = std::clamp<long long>(reference, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max());
  if (liftwright::leadingInteger(text) != expected) __builtin_trap();
}

void checkWholeNumber(const std::string& text) {
  const auto value = liftwright::wholeNumber(text);
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t first = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool whole = first < text.size();
  std::uint64_t magnitude = 0;
  bool tooLarge = false;
  for (std::size_t i = first; i < text.size() && whole; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      whole = false;
    } else if (!tooLarge) {
      const unsigned digit = static_cast<unsigned>(text[i] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        tooLarge = true;
      else
        magnitude = magnitude * 10 + digit;
    }
  }
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  whole = whole && !tooLarge && magnitude <= largest + (negative ? 1 : 0);
  if (value.has_value() != whole) __builtin_trap();
  if (!value) return;
  const std::uint64_t read = negative ? 0 - static_cast<std::uint64_t>(*value) : static_cast<std::uint64_t>(*value);
  if (read != magnitude || (negative && *value > 0) || (!negative && *value < 0)) __builtin_trap();
}

void checkRestDuration(const std::string& text) {
  const double seconds = liftwright::restingSeconds(text);
  // The whole text is one literal, read as strtod reads it (the process is in the C locale).
  char* end = nullptr;
  const double reference = text.empty() || isCSpace(text[0]) ? 0 : std::strtod(text.c_str(), &end);
  const bool whole = end && end == text.c_str() + text.size();
  const double expected = whole ? reference : 0;
  if (!(seconds == expected || (std::isnan(seconds) && std::isnan(expected)))) __builtin_trap();
  if (!std::isfinite(seconds) || seconds <= 1) return;

  // The due date: that far ahead, or the clock's last moment; never earlier than now.
  for (const auto from :
       {Clock::time_point(std::chrono::seconds(1780304400)), Clock::time_point::max() - std::chrono::hours(1)}) {
    const auto due = usernotifications::UNUserNotificationCenter::fireDate(from, seconds);
    if (due <= from) __builtin_trap();
    const double room = std::chrono::duration<double>(Clock::time_point::max() - from).count();
    if (seconds >= room * (1 + 1e-12)) {
      if (due != Clock::time_point::max()) __builtin_trap();
    } else if (seconds < room * (1 - 1e-12)) {
      const double ahead = std::chrono::duration<double>(due - from).count();
      if (std::fabs(ahead - seconds) > 1e-6 + seconds * 1e-12) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // a content state is at most 4 KB
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkLeadingInteger(text);
  checkWholeNumber(text);
  checkRestDuration(text);
  return 0;
}
