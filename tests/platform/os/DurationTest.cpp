#include "platform/os/Duration.h"

#include <gtest/gtest.h>

#include <string>

namespace os {
namespace {

TEST(Duration, TakesTheFormsPeopleTypeAndRefusesTheRest) {
  const struct {
    std::string text;
    std::optional<double> seconds;
  } cases[] = {
      {"90", 90},
      {"0.5", 0.5},
      {"90s", 90},
      {"1m30s", 90},
      {"30s1m", 90},
      {"1.5h", 5400},
      {"250ms", 0.25},
      {"2d", 172800},
      {"1h1m1s1ms", 3661.001},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1m30", std::nullopt},
      {"1x", std::nullopt},
      {"m", std::nullopt},
      {"1 m", std::nullopt},
      {" 1", std::nullopt},
      {"1s1s", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"4e8", 4e8},
      {"1e400", std::nullopt},
      {std::string(400, '9') + "d", std::nullopt},  // not finite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseDuration(c.text);
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
    if (parsed) {
      EXPECT_DOUBLE_EQ(*parsed, *c.seconds);
    }
  }
}

}  // namespace
}  // namespace os
