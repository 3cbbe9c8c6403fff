#pragma once

// The workout Live Activity's attributes and content state. The platform stores the content
// state encoded, so the key texts and value types below are a stored format.

#include "platform/foundation/Coding.h"
#include "platform/foundation/Hasher.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace liftwright {

// Everything about a workout lives in the content state, so all workout activities have equal
// attributes.
struct WorkoutWidgetExtensionAttributes {
  enum class CodingKeys {};

  struct ContentState {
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

    // Writes the seven fields in field order; the encoder's failure stops it there.
    void encode(foundation::Encoder& encoder) const;
    // Every key is required with its exact type; other keys are not read.
    static ContentState decode(foundation::Decoder& decoder);

    // The longest encoded state the phone keeps, in bytes.
    static constexpr std::size_t maximumEncodedSize = 4096;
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
