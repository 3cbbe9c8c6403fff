#include <gtest/gtest.h>

#include "platform/scripthost/JSConversion.h"

namespace scripthost {
namespace {

// A bare context on the test's thread: the conversions need nothing else.
class JSConversionTest : public ::testing::Test {
 protected:
  ~JSConversionTest() override {
    intrinsics_.reset();
    JSGlobalContextRelease(ctx_);
  }

  // UTF-8 in, through a JS string, UTF-8 out.
  std::string roundTrip(std::string_view utf8) {
    JSStringRef string = makeJSString(utf8);
    std::string back = toUTF8(string);
    JSStringRelease(string);
    return back;
  }

  JSGlobalContextRef ctx_ = JSGlobalContextCreate(nullptr);
  std::optional<Intrinsics> intrinsics_{std::in_place, ctx_};
};

TEST_F(JSConversionTest, IllFormedUTF8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"Día — 💪", "Día — 💪"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF, the last code point
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is text like any other
      {"\xFF", fffd},                                    // never a lead byte
      {"\x80x", fffd + "x"},                             // a stray continuation byte
      {"\xC0\x80", fffd + fffd},                         // overlong NUL
      {"\xE0\x80\xAF", fffd + fffd + fffd},              // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},              // an encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},   // beyond U+10FFFF
      {"\xE2\x82", fffd},                                // cut short at the end
      {"\xF0\x9F\x92x\xF0\x9F\x92\xAA", fffd + "x💪"},    // cut short, then whole
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(roundTrip(in), out) << ::testing::PrintToString(in);
}

TEST_F(JSConversionTest, LoneSurrogatesFromTheScriptBecomeReplacementCharacters) {
  const std::vector<std::pair<std::vector<JSChar>, std::string>> cases = {
      {{0xD83D, 0xDCAA}, "💪"},
      {{0xD83D}, "\xEF\xBF\xBD"},
      {{0xDCAA, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{'a', 0xD800, 'b'},
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& [units, expected] : cases) {
    JSStringRef string = JSStringCreateWithCharacters(units.data(), units.size());
    EXPECT_EQ(toUTF8(string), expected);
    JSStringRelease(string);
  }
}

TEST_F(JSConversionTest, ValuesKeepTheirShapeAndKeyOrderBothWays) {
  const foundation::Value value =
      foundation::Value::parse(R"({"z": 1, "a": [true, null, "x", {"nested": -2.5}], "m": {}, "e": []})");
  const foundation::Value back = toValue(ctx_, *intrinsics_, toJS(ctx_, value));
  EXPECT_EQ(back.dump(), R"({"z":1.0,"a":[true,null,"x",{"nested":-2.5}],"m":{},"e":[]})");
}

}  // namespace
}  // namespace scripthost
