/*
 * Checks how a ContentState is written to JSON and read back, and which errors come out when
 * either step fails. One fixed state and its exact JSON text serve as the reference; helpers
 * compare states member by member, rebuild the text with one key changed, or catch the decoding
 * error. The last tests replace the JSON coders with recording ones, so that the order of the
 * calls and the point where a failure stops them can be seen.
 */
#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using liftwright::WorkoutWidgetExtensionAttributes;
using ContentState = WorkoutWidgetExtensionAttributes::ContentState;
using foundation::DecodingError;
using foundation::JSONDecoder;
using foundation::JSONEncoder;

// Both the field table test and pushDayJSONWith depend on this order; the latter pairs these keys
// with its value texts by index.
const std::vector<std::string> kKeysInFieldOrder = {"workoutName",   "totalSets",       "currentSet", "currentReps",
                                                    "currentWeight", "restingDuration", "isResting"};

const ContentState kPushDay{"Push Day", "4", "2", "10", "60", "90", true};
// Compared as a whole string, so it fixes the key order, the lack of spaces and the bare true as
// well as the values.
const char* const kPushDayJSON = R"({"workoutName":"Push Day","totalSets":"4","currentSet":"2","currentReps":"10",)"
                                 R"("currentWeight":"60","restingDuration":"90","isResting":true})";

// Ties references to the members, so tests can compare bytes without ContentState's own ==, which
// takes canonically equivalent text as equal. The references also yield the members' addresses.
// The state must outlive the tuple.
auto fields(const ContentState& s) {
  return std::tie(s.workoutName, s.totalSets, s.currentSet, s.currentReps, s.currentWeight, s.restingDuration,
                  s.isResting);
}

ContentState decode(std::string_view json) { return JSONDecoder().decode<ContentState>(json); }

// Returns a copy of the error that a decode throws. When nothing is thrown it records a non-fatal
// failure, since gtest's fatal assertions need a function returning void, and hands back a
// placeholder so the caller still has an error to inspect.
DecodingError decodingErrorOf(std::string_view json) {
  try {
    decode(json);
  } catch (const DecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoded without error: " << json;
  return DecodingError::dataCorrupted({}, "none");
}

TEST(ContentStateCoding, WritesSevenKeysInFieldOrderWithTheirTypes) {
  EXPECT_EQ(JSONEncoder().encode(kPushDay), kPushDayJSON);
}

// Coding, equality and hashing read the field table: its rows must be the members in
// declaration order, each once, under the stored key texts.
TEST(ContentStateCoding, FieldTableRowsAreTheMembersInFieldOrder) {
  const auto memberAddresses =
      std::apply([](const auto&... member) { return std::vector<const void*>{&member...}; }, fields(kPushDay));
  std::vector<std::string> keys;
  std::vector<const void*> rowAddresses;
  // Each row holds a key text and a pointer to member; applied to kPushDay, the pointer gives an
  // address to compare. The comma folds run left to right, so both vectors keep the table's order,
  // and a member listed twice would show as a repeated address.
  std::apply(
      [&](const auto&... row) {
        (keys.emplace_back(row.key), ...);
        (rowAddresses.push_back(&(kPushDay.*row.member)), ...);
      },
      ContentState::fields);
  EXPECT_EQ(keys, kKeysInFieldOrder);
  EXPECT_EQ(rowAddresses, memberAddresses);
}

// Round trips keep the bytes: nothing is trimmed or normalised on the way.
TEST(ContentStateCoding, RoundTripKeepsEveryFieldByteForByte) {
  // Covers default values, escaped quotes and a newline, surrounding spaces, and accents in both
  // composed and decomposed form. A coder that composed text would turn e plus U+0301 into U+00E9
  // and fail the comparison.
  const ContentState states[] = {
      {},
      kPushDay,
      {"Día de pierna \"A\"\n", "cafe\u0301", " 3 ", "8-10", "82.5 kg", "inf", false},
      {"\u00e9", "", "", "", "", "", true},
  };
  for (const auto& state : states) {
    const std::string json = JSONEncoder().encode(state);
    SCOPED_TRACE(json);
    // The decoded temporary lives until the comparison is done, so the references tied to it are
    // still valid.
    EXPECT_EQ(fields(decode(json)), fields(state));
  }
}

// kPushDay's record in field order, with one key left out or given another value text.
std::string pushDayJSONWith(const std::string& key, std::optional<std::string> valueText) {
  // Raw JSON texts: the strings carry their own quotes, the boolean has none.
  const std::vector<std::string> values = {R"("Push Day")", R"("4")",  R"("2")", R"("10")",
                                           R"("60")",       R"("90")", "true"};
  std::string json;
  for (std::size_t i = 0; i < kKeysInFieldOrder.size(); ++i) {
    const bool replaced = kKeysInFieldOrder[i] == key;
    // A key that matches no field skips and replaces nothing, which leaves the record complete.
    if (replaced && !valueText) continue;
    // The text is empty until a key has been written, so the brace lands before whichever key
    // comes first. With workoutName left out the record starts {"totalSets":"4".
    json += json.empty() ? "{" : ",";
    json += "\"" + kKeysInFieldOrder[i] + "\":" + (replaced ? *valueText : values[i]);
  }
  return json + "}";
}

TEST(ContentStateCoding, EveryKeyIsRequired) {
  // Shows that the unchanged record decodes, so the failures below come from the missing key and
  // not from how the text is built.
  ASSERT_EQ(decode(pushDayJSONWith("", std::nullopt)), kPushDay);
  for (const auto& missing : kKeysInFieldOrder) {
    const DecodingError error = decodingErrorOf(pushDayJSONWith(missing, std::nullopt));
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound) << missing;
    EXPECT_EQ(error.key(), missing);
  }
}

TEST(ContentStateCoding, EveryValueMustHaveItsType) {
  // A null is a wrong type here, not a missing key. Neither the text "true" nor the number 1
  // passes for a boolean, and the number 4 is not turned into the text "4".
  const std::pair<std::string, std::string> cases[] = {
      {"isResting", R"("true")"}, {"isResting", "1"},        {"isResting", "null"},
      {"workoutName", "true"},    {"totalSets", "4"},        {"currentSet", "null"},
      {"currentReps", "[10]"},    {"currentWeight", "60.5"}, {"restingDuration", "{}"},
  };
  for (const auto& [key, badValue] : cases) {
    const std::string json = pushDayJSONWith(key, badValue);
    const DecodingError error = decodingErrorOf(json);
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << json;
    EXPECT_EQ(error.key(), key) << json;
  }
}

TEST(ContentStateCoding, ExtraKeysAreDroppedWhenEncodedAgain) {
  const ContentState state =
      decode(R"({"heartRate":120,"workoutName":"Push Day","totalSets":"4","currentSet":"2",)"
             R"("currentReps":"10","currentWeight":"60","restingDuration":"90","isResting":true,)"
             R"("notes":{"a":[1,2]}})");
  EXPECT_EQ(JSONEncoder().encode(state), kPushDayJSON);
}

TEST(ContentStateCoding, DecodingAnythingButARecordFails) {
  // Complete JSON of the wrong shape is a type mismatch; text cut off after the colon is not JSON
  // and counts as corrupted data.
  for (const std::string json : {"[]", "\"Push Day\"", "null"})
    EXPECT_EQ(decodingErrorOf(json).kind(), DecodingError::Kind::typeMismatch) << json;
  EXPECT_EQ(decodingErrorOf("{\"workoutName\":").kind(), DecodingError::Kind::dataCorrupted);
}

TEST(ContentStateCoding, JSONEncoderFailureNamesTheField) {
  ContentState state = kPushDay;
  // The byte 0xff cannot occur in UTF-8, so the encoder has no valid JSON text for this value.
  state.currentReps = "10\xff";
  try {
    JSONEncoder().encode(state);
    FAIL() << "encoded ill-formed text";
  } catch (const foundation::EncodingError& error) {
    EXPECT_EQ(error.key(), "currentReps");
  }
}

// Records what a value writes and reads, and fails on request, to see the order of the calls
// and where a failure stops them.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Acts as its own keyed storage: keyedStorage() returns this same object, so what a value writes
// through Encoder lands in the overrides below.
class RecordingEncoder final : public foundation::Encoder, foundation::KeyedEncodingStorage {
 public:
  explicit RecordingEncoder(std::string failAt = {}) : failAt_(std::move(failAt)) {}
  std::vector<std::string> written;

 protected:
  KeyedEncodingStorage& keyedStorage() override { return *this; }

 private:
  void record(std::string_view key) {
    // Checked before recording, so the refused key does not appear in written. The boolean arrives
    // with its suffix, so stopping there would take failAt "isResting:bool".
    if (key == failAt_) throw Refused(failAt_);
    written.emplace_back(key);
  }
  void encode(std::string_view key, std::string_view) override { record(key); }
  void encode(std::string_view key, bool) override { record(std::string(key) + ":bool"); }
  void encode(std::string_view key, double) override { record(key); }
  void encode(std::string_view key, std::int64_t) override { record(key); }

  std::string failAt_;
};

class RecordingDecoder final : public foundation::Decoder, foundation::KeyedDecodingStorage {
 public:
  // Mutable because the reading overrides are const and still have to note each call.
  mutable std::vector<std::string> asked;

 protected:
  const KeyedDecodingStorage& keyedStorage() const override { return *this; }

 private:
  // A contains call is noted too, so a decode that asked for a key's presence first would not
  // match the expected list.
  bool contains(std::string_view key) const override {
    asked.emplace_back("contains " + std::string(key));
    return true;
  }
  // Gives the key back as the value, so a member filled from the wrong key shows in the decoded
  // state.
  std::string decodeString(std::string_view key) const override {
    asked.emplace_back(key);
    return std::string(key);
  }
  bool decodeBool(std::string_view key) const override {
    asked.emplace_back(std::string(key) + ":bool");
    return true;
  }
  double decodeDouble(std::string_view key) const override {
    asked.emplace_back(std::string(key) + ":double");
    return 0;
  }
  std::int64_t decodeInt64(std::string_view key) const override {
    asked.emplace_back(std::string(key) + ":int64");
    return 0;
  }
};

TEST(ContentStateCoding, WritesAndReadsStringsThenTheBooleanInFieldOrder) {
  const std::vector<std::string> expected = {"workoutName",   "totalSets",       "currentSet",    "currentReps",
                                             "currentWeight", "restingDuration", "isResting:bool"};
  RecordingEncoder encoder;
  kPushDay.encode(encoder);
  EXPECT_EQ(encoder.written, expected);

  RecordingDecoder decoder;
  const ContentState decoded = ContentState::decode(decoder);
  EXPECT_EQ(decoder.asked, expected);
  EXPECT_EQ(fields(decoded), fields(ContentState{"workoutName", "totalSets", "currentSet", "currentReps",
                                                 "currentWeight", "restingDuration", true}));
}

// The fourth string is refused, so three keys are recorded and nothing after them is attempted.
// The exception must arrive as Refused, not wrapped in an encoding error.
TEST(ContentStateCoding, EncoderFailureStopsAtThatFieldAndPassesOnUnchanged) {
  RecordingEncoder encoder("currentReps");
  EXPECT_THROW(kPushDay.encode(encoder), Refused);
  EXPECT_EQ(encoder.written, (std::vector<std::string>{"workoutName", "totalSets", "currentSet"}));
}

}  // namespace
