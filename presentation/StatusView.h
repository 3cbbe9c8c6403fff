#pragma once
// The workout Live Activity's lock-screen and banner card: the header with the workout name and
// rest countdown, the set progress with reps and weight, and the "Log Set" link.

#include <chrono>
#include <cstdint>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/ui/View.h"

namespace liftwright {

class StatusView {
 public:
  using ContentState = WorkoutWidgetExtensionAttributes::ContentState;

  // No more bars than this are drawn: beyond it each bar is under a tenth of a point wide and
  // the row already runs past both edges of the card. Keeps the view tree bounded.
  static constexpr std::int64_t maximumBars = 1000;
  // Longer rests, +inf included, count down from this: the clock's time points end in 2262.
  static constexpr double maximumRestSeconds = 1e9;

  StatusView(WorkoutWidgetExtensionAttributes attribute, ContentState state)
      : attribute_(attribute), state_(std::move(state)) {}

  // Builds the card; the rest countdown starts at this moment (dispatch::Clock::current()).
  ui::View body() const;
  operator ui::View() const { return body(); }

  const WorkoutWidgetExtensionAttributes& attribute() const { return attribute_; }
  const ContentState& state() const { return state_; }

  // totalSets as a whole number; 1 when it is not one. May be zero or negative (no bars).
  static std::int64_t setCount(const ContentState& state);
  // currentSet as a whole number; -1 when it is not one.
  static std::int64_t reachedSet(const ContentState& state);
  // 96 / totalSets, 96 when totalSets is not whole; 0 when there is no bar to size.
  static double barWidth(const ContentState& state);
  // restingDuration in seconds, within 0 ... maximumRestSeconds: a negative or not-a-number rest
  // gives a countdown of zero length.
  static std::chrono::system_clock::duration restDuration(const ContentState& state);

 private:
  WorkoutWidgetExtensionAttributes attribute_;
  ContentState state_;
};

}  // namespace liftwright
