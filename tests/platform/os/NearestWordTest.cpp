#include "platform/os/NearestWord.h"

#include <gtest/gtest.h>

namespace os {
namespace {

TEST(NearestWord, SuggestsOnlyAWordNearEnoughToBeMeant) {
  const std::vector<std::string_view> actions{"increaseReps", "decreaseReps", "increaseWeight", "logSet"};
  const struct {
    std::string_view word;
    std::optional<std::string> nearest;
  } cases[] = {
      {"increaserep", "increaseReps"},   // case and one letter
      {"increaesReps", "increaseReps"},  // two letters swapped: one edit
      {"logset", "logSet"},
      {"decreaseReps", "decreaseReps"},  // itself
      {"weight", std::nullopt},          // too far from every one
      {"x", std::nullopt},
      {"", std::nullopt},
      {std::string_view("increaseRepsincreaseRepsincreaseRepsincreaseRepsincreaseRepsincrease"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(nearestWord(c.word, actions), c.nearest);
  }
  EXPECT_EQ(didYouMean("Workot", {"Workout", "Nutrition"}), " (did you mean Workout?)");
  EXPECT_EQ(didYouMean("Calendar", {"Workout", "Nutrition"}), "");
}

}  // namespace
}  // namespace os
