/*
 * Checks that the Live Activity's content lays out exactly like the status card the fixture builds
 * from the same state, and that the preview chooses between an empty card and a notice by system
 * version. Both sides are laid out at cardWidth with no height given and compared as JSON, so a
 * difference in the laid-out tree shows up as unequal values.
 */
#include <gtest/gtest.h>

#include "presentation/WidgetExtension_Previews.h"
#include "tests/support/PresentationTest.h"

namespace presentationtest {
namespace {

using liftwright::SystemVersion;
using liftwright::WidgetExtension_Previews;

class LiveActivityTest : public PresentationTest {};

TEST_F(LiveActivityTest, ContentIsTheStatusViewOfTheContext) {
  const auto configuration = liftwright::WorkoutWidgetExtensionLiveActivity().body();
  State state = typical;
  state.workoutName = "Legs";
  const auto content = ui::layout(configuration.content({{}, state}), {cardWidth, std::nullopt}).json();
  EXPECT_EQ(content, card(state));
}

TEST_F(LiveActivityTest, PreviewShowsAnEmptyWorkoutFromIOS16Point2) {
  EXPECT_EQ(WidgetExtension_Previews::previewDevice, "iPhone 16 Pro Max");
  const auto emptyCard = card(State{});
  for (SystemVersion system : {SystemVersion{16, 2, 0}, SystemVersion{16, 4, 1}, SystemVersion{18, 0, 0}})
    EXPECT_EQ(ui::layout(WidgetExtension_Previews::previews(system), {cardWidth, std::nullopt}).json(), emptyCard)
        << system.major << "." << system.minor;
  // 16.1.9 has a higher patch than 16.2.0 but a lower minor, so the minor has to be compared
  // before the patch.
  for (SystemVersion system : {SystemVersion{15, 1, 0}, SystemVersion{16, 1, 9}, SystemVersion{16, 0, 0}}) {
    const auto notice = ui::layout(WidgetExtension_Previews::previews(system), {cardWidth, std::nullopt}).json();
    EXPECT_EQ(notice["type"], "Text") << system.major << "." << system.minor;
    EXPECT_EQ(notice["text"], "Live Activity requires iOS 16.2 or later");
  }
}

}  // namespace
}  // namespace presentationtest
