/*
 * Checks which date texts the formatter reads, to which moment, and that a moment written with
 * milliseconds reads back unchanged.
 */
#include "platform/foundation/ISO8601DateFormatter.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation {
namespace {

using namespace std::chrono;

TEST(ISO8601DateFormatter, ReadsTheInternetFormatAndNothingElse) {
  // The moment in UTC that the zoned cases must also reach: 03:46:07 less 1h, and 21:16:07 on the
  // 14th plus 5h30, both give 02:46:07 on the 15th.
  const auto base = sys_days(2026y / December / 15) + 2h + 46min + 7s;
  const struct {
    std::string text;
    // nullopt marks text that must be refused; the formatter gives no value for it and does not
    // throw.
    std::optional<system_clock::time_point> moment;
  } cases[] = {
      {"2026-12-15T02:46:07Z", base},
      {"2026-12-15T02:46:07.25Z", base + 250ms},
      {"2026-12-15T02:46:07.2509Z", base + 250ms},  // finer than a millisecond: cut
      {"2026-12-15T03:46:07+01:00", base},
      {"2026-12-14T21:16:07-05:30", base},
      {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29)},
      {"2026-02-29T00:00:00Z", std::nullopt},  // no such day
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T02:46:07", std::nullopt},  // no zone
      {"2026-12-15 02:46:07Z", std::nullopt},
      {"2026-12-15T02:46:07.Z", std::nullopt},
      {"2026-12-15T02:46:07Z ", std::nullopt},
      {"+30s", std::nullopt},
      {"1013-12-15T02:46:07Z", std::nullopt},  // before what the clock holds
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"", std::nullopt},
  };
  const ISO8601DateFormatter formatter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatter.date(c.text), c.moment);
  }
  // 123ms needs all three decimals, so a writer that dropped or shortened the fraction would fail
  // the round trip.
  const ISO8601DateFormatter exact{.withFractionalSeconds = true};
  EXPECT_EQ(exact.date(exact.string(base + 123ms)), base + 123ms);
}

}  // namespace
}  // namespace foundation
