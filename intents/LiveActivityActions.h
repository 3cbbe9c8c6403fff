#pragma once
// The six actions of the workout Live Activity's controls, in one table for every list of them to
// read rather than repeat (here: the event emitter's supported events, the intents' titles and
// events, and their declarations). Header only and constexpr: any library may include it without
// linking to intents.

#include <array>
#include <string_view>

namespace liftwright {

struct LiveActivityAction {
  // The action and the event the script hears: "increaseReps".
  std::string_view name;
  // The intent type that a control runs, which is also its persistent identifier:
  // "IncreaseRepsIntent".
  std::string_view intentType;
  // The intent's title, its key in the string table and its text without an entry.
  std::string_view title;
};

inline constexpr std::array<LiveActivityAction, 6> liveActivityActions{{
    {"increaseReps", "IncreaseRepsIntent", "Increase Reps"},
    {"decreaseReps", "DecreaseRepsIntent", "Decrease Reps"},
    {"increaseWeight", "IncreaseWeightIntent", "Increase Weight"},
    {"decreaseWeight", "DecreaseWeightIntent", "Decrease Weight"},
    {"logSet", "LogSetIntent", "Log Set"},
    {"loadHistory", "LoadHistoryIntent", "Log History"},
}};

// The row whose action or intent type is `name` ("logSet" or "LogSetIntent"), compared exactly;
// null for any other name.
constexpr const LiveActivityAction* findAction(std::string_view name) {
  for (const auto& action : liveActivityActions)
    if (action.name == name || action.intentType == name) return &action;
  return nullptr;
}

}  // namespace liftwright
