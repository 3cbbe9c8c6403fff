#pragma once

#include <optional>

#include "platform/dispatch/Clock.h"

namespace activitykit {

// What a Live Activity shows: its content state, when that state goes stale, and how relevant it
// is next to the app's other activities.
template <class Attributes>
struct ActivityContent {
  using ContentState = typename Attributes::ContentState;

  ActivityContent(ContentState contentState, std::optional<dispatch::Clock::time_point> staleAt, double relevance = 0)
      : state(std::move(contentState)), staleDate(staleAt), relevanceScore(relevance) {}

  ContentState state;
  std::optional<dispatch::Clock::time_point> staleDate;
  double relevanceScore = 0;

  bool operator==(const ActivityContent&) const = default;
};

}  // namespace activitykit
