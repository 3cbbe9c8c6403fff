/*
 * Checks how dates, locale and zone identifiers and URLs behave. The date tests store a locale and
 * zone in the device's settings and format the fixture's clock, so those settings and the clock
 * alone decide the text. ISO 8601 output must ignore both settings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/ISO8601DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/URL.h"
#include "tests/support/DeviceTest.h"

namespace foundation {
namespace {

class DateFormatterTest : public testsupport::DeviceTest {
 protected:
  // Changes the device's settings for good, not just for this call, and builds a new formatter
  // afterwards so that it sees them.
  std::string stamp(const char* locale, const char* zone) {
    device_->settings().setLocaleIdentifier(locale);
    device_->settings().setTimeZoneIdentifier(zone);
    return DateFormatter("dd-MM-yyyy").string(clock_->now());  // 2026-06-01 09:00 UTC
  }
};

TEST_F(DateFormatterTest, FollowsTheDevicesLocaleCalendarDigitsAndTimeZone) {
  EXPECT_EQ(stamp("en_US", "UTC"), "01-06-2026");
  // 09:00 UTC is 02:00 in Los Angeles and 23:00 in Kiritimati (UTC+14), so all three zones still
  // share the date.
  EXPECT_EQ(stamp("de_DE", "America/Los_Angeles"), "01-06-2026");
  EXPECT_EQ(stamp("en_US", "Pacific/Kiritimati"), "01-06-2026");
  clock_->advance(std::chrono::hours(14));  // 23:00 UTC
  // 23:00 UTC is already 13:00 on the 2nd there.
  EXPECT_EQ(stamp("en_US", "Pacific/Kiritimati"), "02-06-2026");
  // The Buddhist year is 543 ahead: 2026 + 543 = 2569.
  EXPECT_EQ(stamp("th_TH", "UTC"), "01-06-2569") << "Buddhist calendar";
  EXPECT_EQ(stamp("ar_EG", "UTC"), "٠١-٠٦-٢٠٢٦") << "Arabic-Indic digits";
}

// UTC whatever the device's zone; whole seconds are cut, not rounded.
TEST(ISO8601DateFormatter, WritesUTCWithOrWithoutMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point t{seconds(1'780'304'400) + milliseconds(999)};  // 2026-06-01 09:00:00.999
  // Rounding the 999ms would give 09:00:01.
  EXPECT_EQ(ISO8601DateFormatter{}.string(t), "2026-06-01T09:00:00Z");
  EXPECT_EQ(ISO8601DateFormatter{.withFractionalSeconds = true}.string(t), "2026-06-01T09:00:00.999Z");
  EXPECT_EQ(ISO8601DateFormatter{.withFractionalSeconds = true}.string(system_clock::time_point{}),
            "1970-01-01T00:00:00.000Z");
}

TEST(Locale, ValidatesIdentifiers) {
  EXPECT_TRUE(Locale::isValidIdentifier("th_TH"));
  EXPECT_TRUE(Locale::isValidIdentifier("ar_SA@calendar=islamic"));
  EXPECT_FALSE(Locale::isValidIdentifier(""));
  EXPECT_TRUE(TimeZone::isKnownIdentifier("Europe/Berlin"));
  EXPECT_FALSE(TimeZone::isKnownIdentifier("Mars/Olympus"));
}

TEST(URL, ParsesWhatThePhoneTakesAsAURL) {
  for (const char* good :
       {"https://cdn.example.com/img/bench.jpg?w=200#x", "http://127.0.0.1:8080/a%20b.png",
        "file:///app/Liftwright.app/demo.jpg", "relative/path.png", "trainova://action/openWithLiveActivity"})
    EXPECT_TRUE(URL::string(good)) << good;
  // In turn: empty text, a raw space, % without two hex digits, a letter outside ASCII, a scheme
  // that starts with a digit, a second #, and raw quotes.
  for (const char* bad : {"", "https://example.com/a b.png", "https://example.com/%zz", "https://x/ü.png", "1http://x",
                          "a#b#c", "http://x/\"q\""})
    EXPECT_FALSE(URL::string(bad)) << bad;
  // Schemes ignore case, so the getter gives them in lower case.
  EXPECT_EQ(URL::string("HTTPS://x/y")->scheme(), "https");
  EXPECT_TRUE(URL::string("file:///a")->isFileURL());
}

}  // namespace
}  // namespace foundation
