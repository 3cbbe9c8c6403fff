/*
 * Checks ContentState as a plain value: how it is built, compared, hashed and copied, and how its
 * coding keys map to texts. A fixed state is the starting point that tests copy and change.
 * Equality and hashing are checked side by side because unordered containers need equal values to
 * have equal hashes.
 */
#include "activity/WorkoutWidgetExtensionAttributes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

namespace {

using liftwright::WorkoutWidgetExtensionAttributes;
using ContentState = WorkoutWidgetExtensionAttributes::ContentState;
using Key = ContentState::CodingKeys;
using liftwright::codingKeyFromInt;
using liftwright::codingKeyFromString;

const ContentState kLegDay{"Leg Day", "5", "3", "8", "100", "120", false};

TEST(ContentState, ConstructsFromValuesInFieldOrderWithDefaults) {
  const ContentState empty{};
  // The joined text is empty only if each of the six strings is.
  EXPECT_EQ(empty.workoutName + empty.totalSets + empty.currentSet + empty.currentReps + empty.currentWeight +
                empty.restingDuration,
            "");
  EXPECT_FALSE(empty.isResting);

  const ContentState full{"Legs", "4", "1", "12", "80", "60", true};
  EXPECT_EQ(full.workoutName, "Legs");
  EXPECT_EQ(full.totalSets, "4");
  EXPECT_EQ(full.currentSet, "1");
  EXPECT_EQ(full.currentReps, "12");
  EXPECT_EQ(full.currentWeight, "80");
  EXPECT_EQ(full.restingDuration, "60");
  EXPECT_TRUE(full.isResting);

  // Members that are not named keep their defaults. Designated initialisers must follow
  // declaration order, so moving members around can stop this from compiling.
  const ContentState named{.currentReps = "10", .isResting = true};
  EXPECT_EQ(named.currentReps, "10");
  EXPECT_EQ(named.workoutName, "");
  EXPECT_TRUE(named.isResting);
}

TEST(ContentState, DiffersAndHashesApartWhenAnyOneFieldDiffers) {
  // One change for each of the seven members. Several are near misses: "05" for "5", "3 " for "3"
  // and "100.0" for "100" read as the same number but must count as different text.
  const std::function<void(ContentState&)> changes[] = {
      [](ContentState& s) { s.workoutName = "Leg day"; }, [](ContentState& s) { s.totalSets = "05"; },
      [](ContentState& s) { s.currentSet = "3 "; },       [](ContentState& s) { s.currentReps = ""; },
      [](ContentState& s) { s.currentWeight = "100.0"; }, [](ContentState& s) { s.restingDuration = "120s"; },
      [](ContentState& s) { s.isResting = true; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    ContentState changed = kLegDay;
    changes[i](changed);
    EXPECT_FALSE(changed == kLegDay) << "field " << i;
    EXPECT_TRUE(changed != kLegDay) << "field " << i;
    // Unequal values may share a hash in general; these must not, so a hash that left out a member
    // would fail at that member's index.
    EXPECT_NE(std::hash<ContentState>{}(changed), std::hash<ContentState>{}(kLegDay)) << "field " << i;
  }
}

// Swift compares text by canonical equivalence; the composed and decomposed forms of the same
// text, or a Kelvin sign and a K, are one value and must hash alike.
TEST(ContentState, CanonicallyEquivalentTextIsEqualAndHashesEqually) {
  // The pairs set an accented letter against letter plus combining accent, the Kelvin and Angstrom
  // signs against K and U+00C5, a Hangul syllable against its two jamo, and the Greek question
  // mark against the semicolon.
  const ContentState composed{"Caf\u00e9 Circuit", "K", "\u00c5", "\uac00", "\u00e9", ";", true};
  const ContentState decomposed{"Cafe\u0301 Circuit", "\u212a", "\u212b", "\u1100\u1161", "e\u0301", "\u037e", true};
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(std::hash<ContentState>{}(composed), std::hash<ContentState>{}(decomposed));

  // The two forms collapse into one element, which together with kLegDay makes two.
  const std::unordered_set<ContentState> states{composed, decomposed, kLegDay};
  EXPECT_EQ(states.size(), 2u);

  ContentState compatibilityOnly = composed;
  compatibilityOnly.workoutName = "Ca\ufb01 Circuit";  // "ﬁ" ligature
  EXPECT_NE(compatibilityOnly, ContentState{composed});
}

TEST(ContentState, CopiesAreIndependent) {
  ContentState copy = kLegDay;
  copy.currentSet = "4";
  copy.isResting = true;
  EXPECT_EQ(kLegDay.currentSet, "3");
  EXPECT_FALSE(kLegDay.isResting);
}

TEST(ContentStateCodingKeys, TextsMatchExactlyAndThereIsNoIntegerForm) {
  const std::pair<Key, std::string_view> keys[] = {
      {Key::workoutName, "workoutName"},     {Key::totalSets, "totalSets"},
      {Key::currentSet, "currentSet"},       {Key::currentReps, "currentReps"},
      {Key::currentWeight, "currentWeight"}, {Key::restingDuration, "restingDuration"},
      {Key::isResting, "isResting"},
  };
  for (const auto& [key, text] : keys) {
    EXPECT_EQ(stringValue(key), text);
    EXPECT_EQ(codingKeyFromString(text), key) << text;
    EXPECT_EQ(intValue(key), std::nullopt) << text;
  }
  // Lookup forgives neither letter case, nor surrounding spaces, nor an underscore spelling.
  for (const std::string_view text : {"", "WorkoutName", "workoutname", "isResting ", " isResting", "is_resting", "0"})
    EXPECT_EQ(codingKeyFromString(text), std::nullopt) << '"' << text << '"';
  // Covers the positions 0 to 6 that seven keys could have and one value on either side, so a
  // key's position never works as its integer form.
  for (const int value : {-1, 0, 1, 6, 7}) EXPECT_EQ(codingKeyFromInt(value), std::nullopt) << value;
}

}  // namespace
