/*
 * Looks up the current locale and time zone and formats dates with them through ICU. Both lookups
 * try the device's settings first and fall back to ICU's process defaults. The formatter keeps
 * only its pattern and repeats the lookups on each call, so a changed setting shows in the next
 * formatted date.
 */
#include "platform/foundation/Locale.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <functional>
#include <memory>
#include <optional>

#include "simulator/device/Device.h"

namespace foundation {
namespace {

// A setting the user made on the device; none without a device.
template <class Read>
std::optional<std::string> deviceSetting(Read read) {
  try {
    return read(device::Device::current()->settings());
  } catch (const std::exception&) {
    return std::nullopt;  // no device: the process's own
  }
}

}  // namespace

std::string Locale::currentIdentifier() {
  if (auto identifier = deviceSetting(std::mem_fn(&device::Settings::localeIdentifier))) return *identifier;
  return icu::Locale::getDefault().getName();
}

bool Locale::isValidIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 100) return false;
  icu::Locale locale(identifier.c_str());
  // Requires a language part: "en_US" passes, "_US" does not. Only the form is tested, not whether
  // ICU has data for the locale.
  return !locale.isBogus() && std::string(locale.getLanguage()).size() >= 2;
}

std::string TimeZone::currentIdentifier() {
  if (auto identifier = deviceSetting(std::mem_fn(&device::Settings::timeZoneIdentifier))) return *identifier;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return text;
}

bool TimeZone::isKnownIdentifier(const std::string& identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
  // For an identifier it does not recognize, ICU returns its unknown zone, which behaves like GMT,
  // rather than null, hence the comparison.
  return zone && *zone != icu::TimeZone::getUnknown();
}

DateFormatter::DateFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat)) {}

std::string DateFormatter::string(std::chrono::system_clock::time_point date) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(Locale::currentIdentifier().c_str());
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(dateFormat_), locale, status);
  // A formatter that ICU could not set up gives empty text, not an exception.
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the zone, so it must not be deleted here.
  formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(TimeZone::currentIdentifier())));
  // UDate is a count of milliseconds since 1970, the epoch system_clock uses too.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString formatted;
  formatter.format(static_cast<UDate>(millis), formatted);
  std::string text;
  formatted.toUTF8String(text);
  return text;
}

}  // namespace foundation
