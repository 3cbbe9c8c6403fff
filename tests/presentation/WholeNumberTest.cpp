/*
 * Pins which texts wholeNumber reads as a signed 64-bit integer: at most one sign, then ASCII
 * digits, with nothing before, between or after them.
 */
#include <gtest/gtest.h>

#include "presentation/WholeNumber.h"

namespace {

using liftwright::wholeNumber;

TEST(WholeNumber, ReadsOnlyASignAndDigitsWithinSixtyFourBits) {
  const struct {
    const char* text;
    // A number past either end gives nullopt and is not clamped: 9223372036854775807 reads, one
    // more does not.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"4", 4},
      {"+3", 3},
      {"-2", -2},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"--3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"four", std::nullopt},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},      // ARABIC-INDIC DIGIT THREE
      {"\xef\xbc\x93", std::nullopt},  // FULLWIDTH DIGIT THREE
  };
  for (const auto& c : cases) EXPECT_EQ(wholeNumber(c.text), c.value) << '"' << c.text << '"';
  // The length of 4 carries the NUL into the view. The literal is split because "\03" would be
  // read as a single octal escape.
  EXPECT_EQ(wholeNumber(std::string_view("12\0"
                                         "3",
                                         4)),
            std::nullopt)
      << "an embedded NUL ends nothing";
}

}  // namespace
