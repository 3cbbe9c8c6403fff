/*
 * Builds the card as a column of header, exercise row and link from one content state. The static
 * functions turn the set counts and the rest into bounded or fallback numbers, from which the bars
 * and the countdown are made. The labels show the state's own texts instead, so a total that is
 * not a number still appears as it came.
 */
#include "presentation/StatusView.h"

#include <algorithm>
#include <cmath>

#include "activity/RestingDuration.h"
#include "platform/dispatch/Clock.h"
#include "presentation/WholeNumber.h"

namespace liftwright {
namespace {

using namespace ui;

constexpr const char* logSetURL = "trainova://action/openWithLiveActivity";
// Shared by the bars alone; the 1-point gaps come on top. Five sets take 96 + 4 = 100 points, the
// width of the frame around the sets column.
constexpr double setsColumnWidth = 96;

View header(const StatusView::ContentState& state) {
  const auto clock = dispatch::Clock::current();
  // Serves as the start of the countdown range and as the floor for its end, so a rest of zero
  // still gives a valid range.
  const auto start = clock->now();
  // The end is read a second time, as the phone does; a clock stepped back must not reverse it.
  const auto end = std::max(start, clock->now() + StatusView::restDuration(state));

  // A long name takes at most two lines and is then cut at its end.
  auto name = Text(state.workoutName)
                  .multilineTextAlignment(TextAlignment::leading)
                  .lineLimit(2)
                  .foregroundColor(Color::white)
                  .font(Font::custom("Poppins-SemiBold", 18))
                  .padding(EdgeSet::horizontal(), 20)
                  .padding(Edge::top, 2)
                  .truncationMode(TruncationMode::tail)
                  .frame({.maxWidth = greatestFiniteMagnitude, .alignment = Alignment::leading})
                  .layoutPriority(1);
  auto stopwatch = Image::systemName("stopwatch")
                       .resizable({}, Image::ResizingMode::stretch)
                       .aspectRatio(ContentMode::fit)
                       .frame(20, 20)
                       .foregroundColor(Color("PrimaryColor"))
                       .padding(Edge::trailing, 5);
  // Given a time range rather than a formatted number, so the text can count down without a new
  // state being sent.
  auto countdown = Text::timerInterval(start, end, std::nullopt, /*countsDown=*/true, /*showsHours=*/true)
                       .padding(Edge::top, 2)
                       .font(Font::custom("Inter-SemiBold", 16))
                       .foregroundColor(Color::white);
  auto rest = HStack(VerticalAlignment::center, {stopwatch, countdown})
                  .frame({.maxWidth = 100, .alignment = Alignment::trailing})
                  .layoutPriority(1);
  return HStack(VerticalAlignment::center, {name, Spacer(0), rest}).layoutPriority(2);
}

// Shows the text as given, without parsing it. The caller picks the side padding: 30 for reps, 20
// for weight.
View valueBox(const std::string& value, double sidePadding) {
  return HStack(VerticalAlignment::center, {Text(value)
                                                .foregroundColor(Color::white)
                                                .multilineTextAlignment(TextAlignment::leading)
                                                .font(Font::custom("Inter-Regular", 25))
                                                .padding(EdgeSet::horizontal(), sidePadding)})
      .background(Color("InactiveSetBgColor"))
      .clipShape(RoundedRectangle(7, RoundedCornerStyle::continuous));
}

View exerciseRow(const StatusView::ContentState& state) {
  // A total of -3 gives no bars and one of 5000 gives 1000. The width below still divides by the
  // unclamped total.
  const auto count = std::clamp<std::int64_t>(StatusView::setCount(state), 0, StatusView::maximumBars);
  const auto reached = StatusView::reachedSet(state);
  const auto width = StatusView::barWidth(state);
  // Indexes start at 0 and sets at 1, hence index + 1: at set 3 of 5, indexes 0 to 2 get the
  // primary colour and the other two the inactive one.
  auto bars = HStack(VerticalAlignment::center, 1, {ForEach(0, count, [&](std::int64_t index) {
                       return RoundedRectangle(5, RoundedCornerStyle::continuous)
                           .fill(Color(index + 1 <= reached ? "PrimaryColor" : "InactiveSetBgColor"))
                           .frame(width, 36);
                     })});
  auto sets = VStack(HorizontalAlignment::leading,
                     {Text(LocalizedStringKey("Sets %@ of %@", {state.currentSet, state.totalSets}))
                          .foregroundColor(Color("TextColor"))
                          .font(Font::custom("Inter-Regular", 12)),
                      bars})
                  .frame(100, 36)
                  .padding(Edge::leading, 20);
  // Reps and weight both have an unlimited maximum width, so they share what the fixed sets column
  // leaves.
  auto reps = VStack(HorizontalAlignment::leading, 6,
                     {Text("Reps")
                          .foregroundColor(Color("TextColor"))
                          .font(Font::custom("Inter-Medium", 12))
                          .padding(Edge::top, 2),
                      valueBox(state.currentReps, 30)})
                  .frame({.maxWidth = infinity})
                  .padding(Edge::leading, 10);
  auto weight = VStack(HorizontalAlignment::leading, 6,
                       {Text("Weight")
                            .foregroundColor(Color("TextColor"))
                            .font(Font::custom("Inter-Regular", 12))
                            .multilineTextAlignment(TextAlignment::leading)
                            .padding(Edge::top, 2),
                        valueBox(state.currentWeight, 20)})
                    .frame({.maxWidth = infinity});
  // The negative top padding pulls the row 16 points up towards the header.
  return HStack(VerticalAlignment::center, 0, {sets, reps, weight}).padding(Edge::top, -16).padding(Edge::trailing, 5);
}

View logSetLink() {
  // Both frames come before the background, so the colour fills the full width and the height of
  // 31 and not just the area behind the words.
  return Link(logSetURL, Text("Log Set")
                             .font(Font::custom("Inter-SemiBold", 16))
                             .foregroundColor(Color::white)
                             .frame({.maxWidth = infinity})
                             .frame({.height = 31})
                             .background(Color("PrimaryColor"))
                             .clipShape(RoundedRectangle(9.49, RoundedCornerStyle::continuous)))
      .buttonStyle(ButtonStyle::plain)
      .padding(EdgeSet::horizontal(), 20)
      .padding(Edge::bottom, 10);
}

}  // namespace

// One set for a total that is not whole matches barWidth, which then gives that single bar the
// full 96 points.
std::int64_t StatusView::setCount(const ContentState& state) { return wholeNumber(state.totalSets).value_or(1); }

// Bars are numbered from 1, so -1 lies below them all and an unreadable current set leaves every
// bar inactive.
std::int64_t StatusView::reachedSet(const ContentState& state) { return wholeNumber(state.currentSet).value_or(-1); }

double StatusView::barWidth(const ContentState& state) {
  // Parsed again rather than taken from setCount, which does not tell a fallback from a real 1.
  const auto total = wholeNumber(state.totalSets);
  if (!total) return setsColumnWidth;
  // Four sets give 24 points each. Zero would divide to infinity and a negative total would give a
  // negative width; exerciseRow draws no bars for either.
  return *total > 0 ? setsColumnWidth / static_cast<double>(*total) : 0;
}

std::chrono::system_clock::duration StatusView::restDuration(const ContentState& state) {
  double seconds = restingSeconds(state.restingDuration);
  // Also catches NaN, which compares false with everything.
  if (!(seconds > 0)) seconds = 0;
  // Capped before the cast, since the clock counts in integers and a value beyond their range
  // cannot be converted; +inf becomes 1e9 here. NaN must be gone by now, because std::min would
  // return it.
  seconds = std::min(seconds, maximumRestSeconds);
  return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

// The header reads the clock on each call, so two bodies of the same state can hold different
// countdown ranges. The vertical padding follows the background and so lies outside the coloured
// area.
View StatusView::body() const {
  return VStack(HorizontalAlignment::leading, {header(state_), exerciseRow(state_), logSetLink()})
      .background(Color("CardBgColor"))
      .activityBackgroundTint(Color("CardBgColor"))
      .activitySystemActionForegroundColor(Color("CardBgColor"))
      .padding(EdgeSet::vertical(), 10);
}

}  // namespace liftwright
