#pragma once
// The app group the app shares with its widget extension: its defaults suite and container.

namespace liftwright {

inline constexpr const char* appGroupIdentifier = "group.trainova.ai";

}  // namespace liftwright
