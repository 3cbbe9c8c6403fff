/*
 * Builds the dynamic island from a workout state, lays out its views and checks the text, symbols,
 * colors and sizes in the resulting JSON. The tests start from the typical state and change single
 * fields, which shows what each view depends on and what it ignores.
 */
#include <gtest/gtest.h>

#include "tests/support/PresentationTest.h"

namespace presentationtest {
namespace {

using liftwright::DynamicIslandExpandedRegionPosition;
using uitest::frame;

class DynamicIslandTest : public PresentationTest {};

// The compact sides of the island on the largest phones.
constexpr ui::ProposedSize compactSide{62.33, 36.67};

// The default proposal suits the compact and minimal views. For the expanded center, callers pass
// a width of 418 and leave the height open, so the view picks its own.
Value lay(const ui::View& view, ui::ProposedSize proposal = compactSide) { return ui::layout(view, proposal).json(); }

TEST_F(DynamicIslandTest, ShowsTheNameTheDumbbellTheCounterAndTheTimer) {
  const auto shown = island(typical);

  // This has to stop the test on failure, because the lines below read the first region.
  ASSERT_EQ(shown.expanded.size(), 1u) << "no leading, trailing or bottom region";
  EXPECT_EQ(shown.expanded[0].position, DynamicIslandExpandedRegionPosition::center);
  EXPECT_EQ(shown.expanded[0].priority, 0);
  const auto name = lay(shown.expanded[0].content, {418, std::nullopt});
  EXPECT_EQ(name["type"], "Text");
  EXPECT_EQ(name["text"], "Upper Body Power");
  // The workout's name is shown as it is and not looked up as a localization key, unlike the
  // counter, which goes through a format.
  EXPECT_EQ(name["verbatim"], true);
  EXPECT_EQ(name["foregroundColor"], "PrimaryColor");
  EXPECT_EQ(name["font"]["textStyle"], "title3");
  EXPECT_EQ(name["font"]["weight"], "medium");
  EXPECT_EQ(name["font"]["monospacedDigit"], true);

  const auto leading = lay(shown.compactLeading);
  EXPECT_EQ(leading["systemName"], "dumbbell.fill");
  EXPECT_EQ(leading["glyph"], "U+F1E6");
  EXPECT_EQ(leading["imageScale"], "medium");
  EXPECT_EQ(leading["foregroundColor"], "PrimaryColor");

  const auto trailing = lay(shown.compactTrailing);
  EXPECT_EQ(trailing["text"], "2 / 4");
  // The key is the format before its two arguments, "2" and "4", are filled in.
  EXPECT_EQ(trailing["key"], "%@ / %@");
  EXPECT_EQ(trailing["foregroundColor"], "PrimaryColor");
  EXPECT_EQ(modifiers(trailing),
            (std::vector<std::string>{"foregroundColor(color=PrimaryColor)", "frame(maxWidth=32, alignment=center)"}));

  const auto minimal = lay(shown.minimal);
  EXPECT_EQ(minimal["systemName"], "timer");
  EXPECT_EQ(minimal["glyph"], "U+F06B");
  EXPECT_EQ(minimal["imageScale"], "medium");
  EXPECT_EQ(minimal["foregroundColor"], "cyan");

  EXPECT_EQ(shown.keylineTint, ui::Color::red);
}

TEST_F(DynamicIslandTest, CounterReadsCurrentOfTotalWithinThirtyTwoPoints) {
  // The set numbers are strings and go into the text unparsed: empty ones leave " / ", and the
  // space in " 5" gives two spaces after the slash.
  const struct {
    const char* currentSet;
    const char* totalSets;
    const char* shown;
  } cases[] = {
      {"3", "5", "3 / 5"},
      {"", "", " / "},
      {"+3", " 5", "+3 /  5"},
      {"123456789", "987654321", "123456789 / 987654321"},
  };
  for (const auto& c : cases) {
    State state = typical;
    state.currentSet = c.currentSet;
    state.totalSets = c.totalSets;
    const auto trailing = lay(island(state).compactTrailing);
    EXPECT_EQ(trailing["text"], c.shown);
    // The text property keeps the whole counter even with nine digits on each side; only the width
    // it takes up is held to 32 points.
    EXPECT_LE(frame(trailing).size.width, 32) << c.shown;
    EXPECT_LE(frame(trailing["modifiers"][0]).size.width, 32) << c.shown;
  }
}

TEST_F(DynamicIslandTest, EmptyNameLeavesTheExpandedIslandBlank) {
  State state = typical;
  state.workoutName = "";
  const auto name = lay(island(state).expanded[0].content, {418, std::nullopt});
  EXPECT_EQ(name["text"], "");
  // No placeholder stands in for the name: with 418 points on offer, the empty text takes none.
  EXPECT_EQ(frame(name).size.width, 0);
}

// Reps, weight, rest and isResting are not the island's; the compact leading and minimal views
// read nothing at all.
TEST_F(DynamicIslandTest, ShowsOnlyWhatItReads) {
  // The order is fixed as expanded, leading, trailing, minimal, and the indices 1 and 3 below rely
  // on it.
  auto dump = [](const liftwright::DynamicIsland& shown) {
    return std::vector<Value>{lay(shown.expanded[0].content, {418, std::nullopt}), lay(shown.compactLeading),
                              lay(shown.compactTrailing), lay(shown.minimal)};
  };
  State other = typical;
  other.currentReps = "1";
  other.currentWeight = "200";
  other.restingDuration = "3600";
  // Flipped rather than set, so that it differs from the typical state whatever that holds.
  other.isResting = !typical.isResting;
  EXPECT_EQ(dump(island(typical)), dump(island(other)));

  const auto typicalViews = dump(island(typical)), emptyViews = dump(island(State{}));
  // Just the leading and minimal views are compared, since the name and the counter do change with
  // an empty state.
  EXPECT_EQ(typicalViews[1], emptyViews[1]);
  EXPECT_EQ(typicalViews[3], emptyViews[3]);
}

TEST_F(DynamicIslandTest, HasNoControls) {
  const auto shown = island(typical);
  // All four are laid out at the compact size, even the expanded content, because only the types
  // of the nodes matter here.
  for (const auto& view : {shown.expanded[0].content, shown.compactLeading, shown.compactTrailing, shown.minimal})
    EXPECT_TRUE(uitest::ofType(lay(view), "Link").empty());
}

}  // namespace
}  // namespace presentationtest
