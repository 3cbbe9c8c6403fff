#pragma once
// The device's locale and time zone: the simulated device's settings when set, else the
// process's own (LANG, TZ).

#include <chrono>
#include <string>

namespace foundation {

class Locale {
 public:
  // An ICU locale identifier, e.g. "en_US", "th_TH", "ar_SA".
  static std::string currentIdentifier();
  static bool isValidIdentifier(const std::string& identifier);
};

class TimeZone {
 public:
  // An IANA zone identifier, e.g. "Europe/Berlin".
  static std::string currentIdentifier();
  static bool isKnownIdentifier(const std::string& identifier);
};

class DateFormatter {
 public:
  // Formats in the device's current locale (its digits and calendar) and time zone.
  explicit DateFormatter(std::string dateFormat = "");
  void setDateFormat(std::string dateFormat) { dateFormat_ = std::move(dateFormat); }
  std::string string(std::chrono::system_clock::time_point date) const;

 private:
  std::string dateFormat_;
};

}  // namespace foundation
