/*
 * Checks how restingSeconds reads stored text as a number of seconds: the whole text must be a
 * number or the result is 0, infinities and NaN pass through, and the process locale plays no
 * part.
 */
#include "activity/RestingDuration.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace {

using liftwright::restingSeconds;

TEST(RestingDuration, ReadsTheWholeTextOrGivesZero) {
  // Hexadecimal is accepted: 0x1p3 is 1 times 2 to the third, so 8. Leading white space gives 0,
  // although strtod would skip it. The last text has a NUL between its digits, hence the explicit
  // length 3; its literal is split so that the 5 does not join the octal escape.
  const std::pair<std::string, double> cases[] = {
      {"45", 45},
      {"90", 90},
      {"0", 0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5},
      {"+7", 7},
      {"-2.5", -2.5},
      {"1e2", 100},
      {"0x10", 16},
      {"0x1p3", 8},
      {"", 0},
      {" 90", 0},
      {"\t5", 0},
      {"\n5", 0},
      {"\v5", 0},
      {"\f5", 0},
      {"\r5", 0},
      {"5 ", 0},
      {"5\n", 0},
      {"90s", 0},
      {"abc", 0},
      {"1,5", 0},
      {"0x", 0},
      {"1e", 0},
      {"--1", 0},
      {"٤٥", 0},
      {std::string("4\0"
                   "5",
                   3),
       0},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(restingSeconds(text), seconds) << '"' << text << '"';
}

TEST(RestingDuration, NonFiniteTextIsReturnedAsParsed) {
  EXPECT_EQ(restingSeconds("inf"), INFINITY);
  EXPECT_EQ(restingSeconds("-Infinity"), -INFINITY);
  // Too large for a double, so it overflows to infinity instead of counting as unreadable.
  EXPECT_EQ(restingSeconds("1e999"), INFINITY);
  EXPECT_TRUE(std::isnan(restingSeconds("nan")));
  EXPECT_TRUE(std::isnan(restingSeconds("NAN(123)")));
  EXPECT_EQ(restingSeconds("infinit"), 0);
}

// The device's locale must not change how the stored text reads.
TEST(RestingDuration, IgnoresTheProcessLocale) {
  // Copied at once, because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* commaLocale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if ((commaLocale = std::setlocale(LC_ALL, name))) break;
  if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // Both texts are read while the comma locale is active and checked once the saved one is back.
  const double point = restingSeconds("1.5");
  const double comma = restingSeconds("1,5");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(point, 1.5);
  EXPECT_EQ(comma, 0);
}

}  // namespace
