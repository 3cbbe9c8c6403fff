/*
 * Checks the exact text written for JSON values, the values that are refused, and the parsing of
 * text back into a value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/JSONSerialization.h"

namespace foundation {
namespace {

TEST(JSONSerialization, WritesCompactTextAsThePhonesWriterDoes) {
  struct Case {
    Value value;
    const char* json;
  };
  const Case cases[] = {
      {Value::array({3.0, -2.0, 0.1, 1842.5, 1e21, 12, -7}), "[3,-2,0.1,1842.5,1e+21,12,-7]"},
      {Value::array({"a\"b\\c/d\n\t\x01", "Übung ✓"}), R"(["a\"b\\c\/d\n\t\u0001","Übung ✓"])"},
      {Value{{"kind", "restDay"}, {"timestamp", "15-12-2026"}}, R"({"kind":"restDay","timestamp":"15-12-2026"})"},
      {Value::array(), "[]"},
      {Value::array({nullptr, true, false, Value::object()}), "[null,true,false,{}]"},
  };
  for (const auto& [value, json] : cases) EXPECT_EQ(JSONSerialization::data(value), json);
}

TEST(JSONSerialization, FailsForWhatHasNoJSONForm) {
  // The last two are fine inside a container but not at the top, which must be an array or an
  // object.
  const Value cases[] = {
      Value::array({std::numeric_limits<double>::quiet_NaN()}),
      Value{{"calories", std::numeric_limits<double>::infinity()}},
      Value::array({Value::binary({1, 2})}),
      Value::array({std::string("\xff\xfe")}),
      Value("a top-level string"),
      Value(3),
  };
  for (const auto& value : cases) {
    // The message dumps with replacement because a plain dump throws on the invalid UTF-8 case.
    EXPECT_THROW(JSONSerialization::data(value), JSONSerializationError)
        << value.dump(-1, ' ', false, Value::error_handler_t::replace);
    // The check must agree with the writer: what data() throws for is reported here as false.
    EXPECT_FALSE(JSONSerialization::isValidJSONObject(value));
  }
}

TEST(JSONSerialization, ParsesJSONTextOrGivesNone) {
  EXPECT_EQ(JSONSerialization::jsonObject(R"({"workoutCompleteDate":"2026-12-14"})")->at("workoutCompleteDate"),
            "2026-12-14");
  // Bad text yields an empty optional, not an exception.
  EXPECT_EQ(JSONSerialization::jsonObject("{not json"), std::nullopt);
}

}  // namespace
}  // namespace foundation
