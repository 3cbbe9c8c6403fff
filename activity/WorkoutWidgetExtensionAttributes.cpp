#include "activity/WorkoutWidgetExtensionAttributes.h"

#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/UnicodeText.h"

#include <array>
#include <string>
#include <utility>

namespace liftwright {
namespace {

using ContentState = WorkoutWidgetExtensionAttributes::ContentState;
using Key = ContentState::CodingKeys;

constexpr std::array<std::pair<Key, std::string_view>, 7> kKeyTexts{{
    {Key::workoutName, "workoutName"},
    {Key::totalSets, "totalSets"},
    {Key::currentSet, "currentSet"},
    {Key::currentReps, "currentReps"},
    {Key::currentWeight, "currentWeight"},
    {Key::restingDuration, "restingDuration"},
    {Key::isResting, "isResting"},
}};

}  // namespace

std::string_view stringValue(WorkoutWidgetExtensionAttributes::CodingKeys) {
  // The set has no members, so no key reaches here.
  return {};
}

std::optional<int> intValue(WorkoutWidgetExtensionAttributes::CodingKeys) { return std::nullopt; }

std::string_view stringValue(Key key) {
  for (const auto& [candidate, text] : kKeyTexts)
    if (candidate == key) return text;
  return {};
}

std::optional<int> intValue(Key) { return std::nullopt; }

std::optional<Key> codingKeyFromString(std::string_view text) {
  for (const auto& [key, candidate] : kKeyTexts)
    if (candidate == text) return key;
  return std::nullopt;
}

std::optional<Key> codingKeyFromInt(int) { return std::nullopt; }

void ContentState::encode(foundation::Encoder& encoder) const {
  auto container = encoder.container<CodingKeys>();
  container.encode(workoutName, CodingKeys::workoutName);
  container.encode(totalSets, CodingKeys::totalSets);
  container.encode(currentSet, CodingKeys::currentSet);
  container.encode(currentReps, CodingKeys::currentReps);
  container.encode(currentWeight, CodingKeys::currentWeight);
  container.encode(restingDuration, CodingKeys::restingDuration);
  container.encode(isResting, CodingKeys::isResting);
}

ContentState ContentState::decode(foundation::Decoder& decoder) {
  const auto container = decoder.container<CodingKeys>();
  ContentState state;
  state.workoutName = container.decode<std::string>(CodingKeys::workoutName);
  state.totalSets = container.decode<std::string>(CodingKeys::totalSets);
  state.currentSet = container.decode<std::string>(CodingKeys::currentSet);
  state.currentReps = container.decode<std::string>(CodingKeys::currentReps);
  state.currentWeight = container.decode<std::string>(CodingKeys::currentWeight);
  state.restingDuration = container.decode<std::string>(CodingKeys::restingDuration);
  state.isResting = container.decode<bool>(CodingKeys::isResting);
  return state;
}

ContentState ContentState::decodeStored(std::string_view encoded) {
  if (encoded.size() > maximumEncodedSize)
    throw foundation::DecodingError::dataCorrupted({}, "the data is " + std::to_string(encoded.size()) +
                                                           " bytes, more than the " +
                                                           std::to_string(maximumEncodedSize) + " the phone keeps");
  return foundation::JSONDecoder().decode<ContentState>(encoded);
}

bool operator==(const ContentState& lhs, const ContentState& rhs) {
  using foundation::canonicallyEquivalent;
  return canonicallyEquivalent(lhs.workoutName, rhs.workoutName) &&
         canonicallyEquivalent(lhs.totalSets, rhs.totalSets) && canonicallyEquivalent(lhs.currentSet, rhs.currentSet) &&
         canonicallyEquivalent(lhs.currentReps, rhs.currentReps) &&
         canonicallyEquivalent(lhs.currentWeight, rhs.currentWeight) &&
         canonicallyEquivalent(lhs.restingDuration, rhs.restingDuration) && lhs.isResting == rhs.isResting;
}

void ContentState::hash(foundation::Hasher& hasher) const {
  hasher.combine(workoutName);
  hasher.combine(totalSets);
  hasher.combine(currentSet);
  hasher.combine(currentReps);
  hasher.combine(currentWeight);
  hasher.combine(restingDuration);
  hasher.combine(isResting);
}

void WorkoutWidgetExtensionAttributes::encode(foundation::Encoder& encoder) const {
  // An empty record, not no record: the platform stores "{}".
  encoder.container<CodingKeys>();
}

WorkoutWidgetExtensionAttributes WorkoutWidgetExtensionAttributes::decode(foundation::Decoder&) { return {}; }

void WorkoutWidgetExtensionAttributes::hash(foundation::Hasher&) const {}

}  // namespace liftwright
