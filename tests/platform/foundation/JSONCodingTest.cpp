/*
 * Drives the JSON encoder and decoder through a small keyed type and checks both the results and
 * the errors. Sample's encode and decode ask for a container keyed by SampleKeys and name a key
 * for each field, and that key is what an error must report. Faults in the text or its top level
 * carry an empty key instead. Most failing inputs go through one helper that catches the error and
 * hands it back for inspection.
 */
#include "platform/foundation/Coding.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using foundation::DecodingError;
using foundation::EncodingError;
using foundation::JSONDecoder;
using foundation::JSONEncoder;

enum class SampleKeys { name, flag, count, ratio };

// Gives the exact names used in the JSON, case included. The return after the switch is reached
// only by a value outside the enumerators.
std::string_view stringValue(SampleKeys key) {
  switch (key) {
    case SampleKeys::name: return "name";
    case SampleKeys::flag: return "flag";
    case SampleKeys::count: return "count";
    case SampleKeys::ratio: return "ratio";
  }
  return {};
}

// Keys are written in an order that is not alphabetical, to show that output keeps write order.
struct Sample {
  using Keys = SampleKeys;

  std::string name;
  bool flag = false;
  std::int64_t count = 0;
  double ratio = 0;

  void encode(foundation::Encoder& encoder) const {
    auto container = encoder.container<Keys>();
    container.encode(name, Keys::name);
    container.encode(flag, Keys::flag);
    container.encode(count, Keys::count);
    container.encode(ratio, Keys::ratio);
  }

  // Braced initialisation evaluates from left to right, so name is read first and ratio last; with
  // several bad fields, the first in that order raises the error.
  static Sample decode(foundation::Decoder& decoder) {
    const auto container = decoder.container<Keys>();
    return {container.decode<std::string>(Keys::name), container.decode<bool>(Keys::flag),
            container.decode<std::int64_t>(Keys::count), container.decode<double>(Keys::ratio)};
  }

  // Compares ratio exactly, so round trips use values such as 2.5 that a double holds without
  // rounding.
  bool operator==(const Sample&) const = default;
};

// Never asks the encoder for a container, which leaves no JSON value to write.
struct WritesNothing {
  void encode(foundation::Encoder&) const {}
};

DecodingError decodingErrorOf(std::string_view json) {
  try {
    JSONDecoder().decode<Sample>(json);
  } catch (const DecodingError& error) {
    return error;
  }
  // Decoding succeeded where it must not. The error returned below only satisfies the return type
  // and may even match the kind a caller expects, so this line is what makes the test fail.
  ADD_FAILURE() << "decoded without error: " << json;
  return DecodingError::dataCorrupted({}, "none");
}

// Quotes and the newline are escaped, while the í stays as plain UTF-8.
TEST(JSONEncoder, WritesCompactJSONInWriteOrderAndRoundTrips) {
  const Sample sample{"Día \"heavy\"\n", true, -42, 2.5};
  const std::string json = JSONEncoder().encode(sample);
  EXPECT_EQ(json, "{\"name\":\"Día \\\"heavy\\\"\\n\",\"flag\":true,\"count\":-42,\"ratio\":2.5}");
  EXPECT_EQ(JSONDecoder().decode<Sample>(json), sample);
}

TEST(JSONEncoder, RejectsValuesJSONCannotCarry) {
  struct Case {
    Sample sample;
    std::string key;
  };
  // JSON has no infinity or NaN. The strings are not valid UTF-8: 0xff never occurs in it, 0xc3
  // needs a second byte, and ed a0 80 would encode the surrogate U+D800.
  const Case cases[] = {
      {{"ok", false, 0, std::numeric_limits<double>::infinity()}, "ratio"},
      {{"ok", false, 0, std::nan("")}, "ratio"},
      {{"bad \xff byte", false, 0, 0}, "name"},
      {{"cut \xc3", false, 0, 0}, "name"},
      {{"surrogate \xed\xa0\x80", false, 0, 0}, "name"},
  };
  for (const auto& c : cases) {
    try {
      JSONEncoder().encode(c.sample);
      ADD_FAILURE() << "encoded " << c.key;
    } catch (const EncodingError& error) {
      EXPECT_EQ(error.kind(), EncodingError::Kind::invalidValue);
      EXPECT_EQ(error.key(), c.key);
      EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
    }
  }
}

TEST(JSONEncoder, FailsForAValueThatOpensNoContainer) {
  EXPECT_THROW(JSONEncoder().encode(WritesNothing{}), EncodingError);
}

// Besides broken syntax this covers a second value after the first, a byte that is not UTF-8, and
// 1e999, which is too large for a double. The error concerns the whole text, so it names no key,
// even where the fault lies in one field.
TEST(JSONDecoder, TextThatIsNotJSONIsDataCorrupted) {
  for (const std::string json :
       {"", "{", "{\"name\":}", "nonsense", "{} {}", "{\"name\":\"\xff\"}", "{\"ratio\":1e999}"}) {
    const DecodingError error = decodingErrorOf(json);
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << json;
    EXPECT_EQ(error.key(), "") << json;
  }
}

// Each text is valid JSON, so the complaint is about the type and not about corrupted data.
TEST(JSONDecoder, TopLevelThatIsNotAnObjectIsTypeMismatch) {
  for (const std::string json : {"[]", "null", "\"name\"", "3", "true"}) {
    const DecodingError error = decodingErrorOf(json);
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << json;
    EXPECT_EQ(error.key(), "") << json;
  }
}

TEST(JSONDecoder, TypesAreStrictAndTheErrorNamesKeyExpectedAndFound) {
  struct Case {
    std::string json;
    std::string key, expected, found;
  };
  // One field per case has the wrong type and the others are acceptable, so the error can only
  // come from the named key. Neither 1 for a Boolean nor "1" for an integer is converted.
  const Case cases[] = {
      {R"({"name":true,"flag":true,"count":1,"ratio":1})", "name", "string", "Boolean"},
      {R"({"name":5,"flag":true,"count":1,"ratio":1})", "name", "string", "number"},
      {R"({"name":null,"flag":true,"count":1,"ratio":1})", "name", "string", "null"},
      {R"({"name":"a","flag":"true","count":1,"ratio":1})", "flag", "Boolean", "string"},
      {R"({"name":"a","flag":1,"count":1,"ratio":1})", "flag", "Boolean", "number"},
      {R"({"name":"a","flag":true,"count":"1","ratio":1})", "count", "integer", "string"},
      {R"({"name":"a","flag":true,"count":1,"ratio":[]})", "ratio", "number", "array"},
  };
  for (const auto& c : cases) {
    const DecodingError error = decodingErrorOf(c.json);
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << c.json;
    EXPECT_EQ(error.key(), c.key) << c.json;
    const std::string what = error.what();
    for (const auto& part : {c.key, c.expected, c.found})
      EXPECT_NE(what.find(part), std::string::npos) << what << " lacks " << part;
  }
}

TEST(JSONDecoder, MissingKeyIsKeyNotFoundAndOtherKeysAreIgnored) {
  // "Flag" differs from "flag" only in case, so it counts as an unknown key and the real one as
  // missing.
  const DecodingError error = decodingErrorOf(R"({"name":"a","count":1,"ratio":1,"Flag":true})");
  EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
  EXPECT_EQ(error.key(), "flag");
  EXPECT_NE(std::string(error.what()).find("\"flag\""), std::string::npos) << error.what();

  EXPECT_EQ(JSONDecoder().decode<Sample>(R"({"extra":[1],"name":"a","flag":false,"count":1,"ratio":0.5,"more":{}})"),
            (Sample{"a", false, 1, 0.5}));
}

TEST(JSONDecoder, NumbersConvertOnlyWhenExact) {
  // Builds an object that is valid but for the count under test. Its ratio is the integer 7, which
  // a double field accepts.
  const auto withCount = [](const std::string& count) {
    return R"({"name":"","flag":false,"ratio":7,"count":)" + count + "}";
  };
  EXPECT_EQ(JSONDecoder().decode<Sample>(withCount("3.0")).count, 3);
  EXPECT_EQ(JSONDecoder().decode<Sample>(withCount("-9223372036854775808")).count,
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(JSONDecoder().decode<Sample>(withCount("0")).ratio, 7.0);
  // 9223372036854775808 is one more than the largest int64. The type is right, a number, but the
  // value does not fit, hence dataCorrupted and not typeMismatch.
  for (const std::string count : {"1.5", "9223372036854775808", "1e19", "-1e19"}) {
    const DecodingError error = decodingErrorOf(withCount(count));
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << count;
    EXPECT_EQ(error.key(), "count") << count;
  }
}

TEST(JSONDecoder, ContainsReportsPresenceOnly) {
  struct Probe {
    bool hasName = false, hasFlag = false;
    static Probe decode(foundation::Decoder& decoder) {
      const auto container = decoder.container<Sample::Keys>();
      return {container.contains(Sample::Keys::name), container.contains(Sample::Keys::flag)};
    }
  };
  // A null name is still present, and the string under count does no harm because the probe never
  // decodes it.
  const Probe probe = JSONDecoder().decode<Probe>(R"({"name":null,"count":"x"})");
  EXPECT_TRUE(probe.hasName);
  EXPECT_FALSE(probe.hasFlag);
}

}  // namespace
