#pragma once

// The workout Live Activity's attributes and content state. The platform stores the content
// state encoded, so the key texts and value types below are a stored format.

#include "platform/activitykit/ActivityCenter.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Hasher.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace liftwright {

// One field of a coded record: the key text it is stored under and the member that holds it.
template <class Record, class T>
struct CodingField {
  std::string_view key;
  T Record::*member;
};

template <class Record, class T>
constexpr CodingField<Record, T> codingField(std::string_view key, T Record::*member) {
  return {key, member};
}

// Everything about a workout lives in the content state, so all workout activities have equal
// attributes.
struct WorkoutWidgetExtensionAttributes {
  enum class CodingKeys {};

  struct ContentState {
    // The keys of `fields` below, in its order and with its texts (checked where they are
    // defined).
    enum class CodingKeys {
      workoutName,
      totalSets,
      currentSet,
      currentReps,
      currentWeight,
      restingDuration,
      isResting,
    };

    std::string workoutName;
    std::string totalSets;   // whole-number text
    std::string currentSet;  // whole-number text, counting from 1
    std::string currentReps;
    std::string currentWeight;    // no unit
    std::string restingDuration;  // seconds as decimal text; see restingSeconds()
    bool isResting = false;

    // The stored fields in field order. Coding, the key texts, equality and hashing all read
    // this table: a new field is a member and its row here, and its key in CodingKeys.
    static constexpr std::tuple fields{
        codingField("workoutName", &ContentState::workoutName),
        codingField("totalSets", &ContentState::totalSets),
        codingField("currentSet", &ContentState::currentSet),
        codingField("currentReps", &ContentState::currentReps),
        codingField("currentWeight", &ContentState::currentWeight),
        codingField("restingDuration", &ContentState::restingDuration),
        codingField("isResting", &ContentState::isResting),
    };

    // Writes the seven fields in field order; the encoder's failure stops it there.
    void encode(foundation::Encoder& encoder) const;
    // Every key is required with its exact type; other keys are not read.
    static ContentState decode(foundation::Decoder& decoder);

    // The longest encoded state the phone keeps, in bytes.
    static constexpr std::size_t maximumEncodedSize = activitykit::ActivityCenter::maximumContentSize;
    // A stored state as the phone's widget process reads it: JSON of at most maximumEncodedSize
    // bytes. A longer one throws DecodingError dataCorrupted before it is parsed, as one that
    // does not decode.
    static ContentState decodeStored(std::string_view encoded);

    // Strings compare by canonical equivalence, as the platform's text does.
    friend bool operator==(const ContentState& lhs, const ContentState& rhs);

    void hash(foundation::Hasher& hasher) const;
  };

  void encode(foundation::Encoder& encoder) const;
  static WorkoutWidgetExtensionAttributes decode(foundation::Decoder& decoder);

  friend bool operator==(const WorkoutWidgetExtensionAttributes&, const WorkoutWidgetExtensionAttributes&) = default;

  void hash(foundation::Hasher& hasher) const;
};

// Key texts; the keys have no integer form.
std::string_view stringValue(WorkoutWidgetExtensionAttributes::CodingKeys key);
std::optional<int> intValue(WorkoutWidgetExtensionAttributes::CodingKeys key);

std::string_view stringValue(WorkoutWidgetExtensionAttributes::ContentState::CodingKeys key);
std::optional<int> intValue(WorkoutWidgetExtensionAttributes::ContentState::CodingKeys key);
// Exact text match only.
std::optional<WorkoutWidgetExtensionAttributes::ContentState::CodingKeys> codingKeyFromString(std::string_view text);
std::optional<WorkoutWidgetExtensionAttributes::ContentState::CodingKeys> codingKeyFromInt(int value);

}  // namespace liftwright

template <>
struct std::hash<liftwright::WorkoutWidgetExtensionAttributes> {
  std::size_t operator()(const liftwright::WorkoutWidgetExtensionAttributes& value) const {
    foundation::Hasher hasher;
    value.hash(hasher);
    return hasher.finalize();
  }
};

template <>
struct std::hash<liftwright::WorkoutWidgetExtensionAttributes::ContentState> {
  std::size_t operator()(const liftwright::WorkoutWidgetExtensionAttributes::ContentState& value) const {
    foundation::Hasher hasher;
    value.hash(hasher);
    return hasher.finalize();
  }
};
