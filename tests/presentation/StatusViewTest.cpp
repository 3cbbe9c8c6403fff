/*
 * Pins the workout status card by laying it out and reading the resulting JSON: element order,
 * modifiers, set bars, rest countdown, texts and the link. Most tests take the fixture's typical
 * state, change a field or two, build the card and reach elements through child indices such as
 * {0, 2, 1}, the countdown. The full listing uses the same indices as dotted paths, so moving an
 * element in the view means updating both. Times come from the fixture's clock, which reads
 * 09:00:00 until a test advances it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/Renderer.h"
#include "tests/support/PresentationTest.h"

namespace presentationtest {
namespace {

using uitest::frame;
using uitest::ofType;

class StatusViewTest : public PresentationTest {};

// Sums up one element as a line of text with the properties that matter for its type; a type with
// no branch here gives its bare name. Modifiers are not included, because Element holds them
// separately.
std::string describe(const Value& e) {
  std::string type = e["type"];
  if (type == "HStack" || type == "VStack")
    return type + " " + e["alignment"].get<std::string>() + " " + e["spacing"].dump();
  if (type == "Text") {
    // A countdown is also a Text and carries a text of its own, so without this check coming first
    // it would be described as verbatim text.
    if (e.contains("timer"))
      return std::string("Timer") + (e["timer"]["countsDown"] == true ? " countsDown" : "") +
             (e["timer"]["showsHours"] == true ? " showsHours" : "") +
             (e["timer"]["pauseTime"].is_null() ? "" : " paused");
    // A key marks text that is looked up, with its arguments listed after it: the sets label
    // becomes Text key "Sets %@ of %@" "2" "4". Text without a key is verbatim, and
    // ValuesAreShownAsWrittenAndNeverLookedUp rests on that difference.
    if (e.contains("key")) {
      std::string out = "Text key \"" + e["key"].get<std::string>() + "\"";
      for (const auto& argument : e["arguments"]) out += " \"" + argument.get<std::string>() + "\"";
      return out;
    }
    return "Text verbatim \"" + e["text"].get<std::string>() + "\"";
  }
  if (type == "Image")
    return "Image " + e["systemName"].get<std::string>() + (e["resizable"] == true ? " resizable" : "");
  if (type == "Spacer") return "Spacer " + e["minLength"].dump();
  if (type == "Link") return "Link " + e["destination"].get<std::string>();
  return type;
}

// One row of the flattened tree. Equality covers path, description and the modifiers in their
// order, so swapping two paddings counts as a change. The stream operator lets gtest print a
// differing row in readable form.
struct Element {
  std::string path;
  std::string what;
  std::vector<std::string> modifiers;
  friend bool operator==(const Element&, const Element&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Element& e) {
    out << e.path << " " << e.what << " {";
    for (const auto& m : e.modifiers) out << " " << m;
    return out << " }";
  }
};

// Every element down to the set bars' ForEach, in order.
void walk(const Value& e, const std::string& path, std::vector<Element>& out) {
  // The parent goes in before its children, which gives the same top-down order as the expected
  // table.
  out.push_back({path, describe(e), modifiers(e)});
  // The ForEach itself is recorded but its bars are not, because their number depends on the
  // state; SetBarsFollowTotalAndCurrentSet covers them.
  if (e["type"] == "ForEach") return;
  int index = 0;
  // The root's path is empty, so its children get "0", "1" and "2" without a leading dot, and
  // theirs "0.0", "0.1" and so on. An element without children falls back to an empty array, which
  // ends the recursion.
  for (const auto& child : e.value("children", Value::array()))
    walk(child, path + (path.empty() ? "" : ".") + std::to_string(index++), out);
}

TEST_F(StatusViewTest, CardHasEveryRowElementAndModifierInOrder) {
  // The common start of each background description; a use appends its colour name and the closing
  // bracket.
  const std::string background = "alignment=center, ignoresSafeAreaEdges=top leading bottom trailing, content=Color ";
  // Repeated modifiers stay separate entries and are not summed: the workout name has one padding
  // of 0 20 0 20 and another of 2 0 0 0, and both must be there in this order.
  const std::vector<Element> expected = {
      {"",
       "VStack leading 8",
       {"background(" + background + "CardBgColor)", "activityBackgroundTint(color=CardBgColor)",
        "activitySystemActionForegroundColor(color=CardBgColor)", "padding(insets=10 0 10 0)"}},
      {"0", "HStack center 8", {"layoutPriority(priority=2)"}},
      {"0.0",
       "Text verbatim \"Upper Body Power\"",
       {"multilineTextAlignment(alignment=leading)", "lineLimit(lines=2)", "foregroundColor(color=white)",
        "font(font=Poppins-SemiBold 18)", "padding(insets=0 20 0 20)", "padding(insets=2 0 0 0)",
        "truncationMode(mode=tail)", "frame(maxWidth=greatestFiniteMagnitude, alignment=leading)",
        "layoutPriority(priority=1)"}},
      {"0.1", "Spacer 0", {}},
      {"0.2", "HStack center 8", {"frame(maxWidth=100, alignment=trailing)", "layoutPriority(priority=1)"}},
      {"0.2.0",
       "Image stopwatch resizable",
       {"aspectRatio(ratio=nil, contentMode=fit)", "frame(width=20, height=20, alignment=center)",
        "foregroundColor(color=PrimaryColor)", "padding(insets=0 0 0 5)"}},
      {"0.2.1",
       "Timer countsDown showsHours",
       {"padding(insets=2 0 0 0)", "font(font=Inter-SemiBold 16)", "foregroundColor(color=white)"}},
      {"1", "HStack center 0", {"padding(insets=-16 0 0 0)", "padding(insets=0 0 0 5)"}},
      {"1.0", "VStack leading 8", {"frame(width=100, height=36, alignment=center)", "padding(insets=0 20 0 0)"}},
      {"1.0.0",
       "Text key \"Sets %@ of %@\" \"2\" \"4\"",
       {"foregroundColor(color=TextColor)", "font(font=Inter-Regular 12)"}},
      {"1.0.1", "HStack center 1", {}},
      {"1.0.1.0", "ForEach", {}},
      {"1.1", "VStack leading 6", {"frame(maxWidth=infinity, alignment=center)", "padding(insets=0 10 0 0)"}},
      {"1.1.0",
       "Text key \"Reps\"",
       {"foregroundColor(color=TextColor)", "font(font=Inter-Medium 12)", "padding(insets=2 0 0 0)"}},
      {"1.1.1",
       "HStack center 8",
       {"background(" + background + "InactiveSetBgColor)", "clipShape(shape=RoundedRectangle 7 continuous)"}},
      {"1.1.1.0",
       "Text verbatim \"12\"",
       {"foregroundColor(color=white)", "multilineTextAlignment(alignment=leading)", "font(font=Inter-Regular 25)",
        "padding(insets=0 30 0 30)"}},
      {"1.2", "VStack leading 6", {"frame(maxWidth=infinity, alignment=center)"}},
      {"1.2.0",
       "Text key \"Weight\"",
       {"foregroundColor(color=TextColor)", "font(font=Inter-Regular 12)", "multilineTextAlignment(alignment=leading)",
        "padding(insets=2 0 0 0)"}},
      {"1.2.1",
       "HStack center 8",
       {"background(" + background + "InactiveSetBgColor)", "clipShape(shape=RoundedRectangle 7 continuous)"}},
      {"1.2.1.0",
       "Text verbatim \"80\"",
       {"foregroundColor(color=white)", "multilineTextAlignment(alignment=leading)", "font(font=Inter-Regular 25)",
        "padding(insets=0 20 0 20)"}},
      {"2",
       "Link trainova://action/openWithLiveActivity",
       {"buttonStyle(style=plain)", "padding(insets=0 20 0 20)", "padding(insets=0 0 10 0)"}},
      {"2.0",
       "Text key \"Log Set\"",
       {"font(font=Inter-SemiBold 16)", "foregroundColor(color=white)", "frame(maxWidth=infinity, alignment=center)",
        "frame(height=31, alignment=center)", "background(" + background + "PrimaryColor)",
        "clipShape(shape=RoundedRectangle 9.49 continuous)"}},
  };
  std::vector<Element> actual;
  walk(card(typical), "", actual);
  // This has to stop the test, because the loop below indexes actual by the size of expected and
  // would read past the end of a shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

TEST_F(StatusViewTest, SetBarsFollowTotalAndCurrentSet) {
  // P: "PrimaryColor", I: "InactiveSetBgColor".
  const struct {
    // Text that is not a 64-bit whole number, such as "four", " 3" or 9223372036854775808, counts
    // as one set. Zero and negative numbers do parse and give no bars at all.
    const char* totalSets;
    // Text that does not parse fills no bar, and neither do zero and negatives. A number above the
    // total fills every bar and adds none: 7 of 3 gives PPP.
    const char* currentSet;
    const char* fills;
    // The width of one bar is 96 divided by the number of bars, with the gaps not taken off: 96 /
    // 4 = 24 and 96 / 12 = 8, so twelve bars with their eleven gaps span 107. Where no bar is
    // expected the 0 is never compared.
    double width;
  } cases[] = {
      {"4", "2", "PPII", 24},
      {"12", "5", "PPPPPIIIIIII", 8},
      {"", "1", "P", 96},
      {"four", "1", "P", 96},
      {"four", "0", "I", 96},
      {"0", "1", "", 0},
      {"+3", "3", "PPP", 32},
      {" 3", "1", "P", 96},
      {"3 ", "2", "P", 96},
      {"-2", "1", "", 0},
      {"-9223372036854775808", "1", "", 0},
      {"9223372036854775808", "1", "P", 96},
      {"3", "7", "PPP", 32},
      {"3", "+2", "PPI", 32},
      {"3", "0", "III", 32},
      {"3", "-1", "III", 32},
      {"3", "", "III", 32},
      {"3", "two", "III", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("totalSets \"") + c.totalSets + "\", currentSet \"" + c.currentSet + "\"");
    State state = typical;
    state.totalSets = c.totalSets;
    state.currentSet = c.currentSet;
    const auto json = card(state);

    const auto& label = at(json, {1, 0, 0});
    // The label shows both strings as they were given, not as parsed: "+3" draws three bars but
    // still reads "Sets 3 of +3".
    EXPECT_EQ(label["text"], std::string("Sets ") + c.currentSet + " of " + c.totalSets);

    // The fallback to an empty array covers a ForEach without children, so a total of 0 ends with
    // empty fills and not with a failed lookup.
    const auto bars = at(json, {1, 0, 1, 0}).value("children", Value::array());
    std::string fills;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const auto& bar = bars[i];
      // An unexpected colour becomes '?', which matches no expected string and so cannot pass for
      // an inactive bar.
      fills += bar["fill"] == "PrimaryColor" ? 'P' : bar["fill"] == "InactiveSetBgColor" ? 'I' : '?';
      EXPECT_EQ(bar["id"], i);
      EXPECT_EQ(bar["type"], "RoundedRectangle");
      EXPECT_EQ(bar["cornerRadius"], 5);
      EXPECT_EQ(bar["style"], "continuous");
      EXPECT_NEAR(frame(bar).size.width, c.width, 0.001);
      EXPECT_EQ(frame(bar).size.height, 36);
      if (i > 0) {
        // A gap is computed from the frames of two bars, so it is allowed twice the error of a
        // single width.
        EXPECT_NEAR(frame(bar).minX() - frame(bars[i - 1]).maxX(), 1, 0.002) << "bars stand 1 apart";
      }
    }
    EXPECT_EQ(fills, c.fills);
  }
}

// Both totals are valid 64-bit numbers, so parsing does not stop them; without the cap the card
// would try to build a million bars or more.
TEST_F(StatusViewTest, HugeSetCountsDrawAtMostTheCap) {
  for (const char* total : {"1000000", "9223372036854775807"}) {
    State state = typical;
    state.totalSets = total;
    const auto bars = at(card(state), {1, 0, 1, 0})["children"];
    EXPECT_EQ(bars.size(), liftwright::StatusView::maximumBars) << total;
  }
}

// The range starts at the clock's time when the card is built and ends restingDuration seconds
// later. For example, 3725 is 1 h 2 min 5 s, so the rest shows 1:02:05 and ends at 10:02:05.
TEST_F(StatusViewTest, RestCountsDownFromTheBuildMoment) {
  const std::string start = "2026-06-01T09:00:00.000Z";
  const struct {
    const char* restingDuration;
    // Hours appear only when there are some, and a started second counts as a whole one: half a
    // second shows 0:01 although the range ends at .500. The longest rest, 277777 h 46 min 40 s,
    // is 1,000,000,000 seconds.
    const char* shown;
    const char* end;
  } cases[] = {
      {"90", "1:30", "2026-06-01T09:01:30.000Z"},
      {"3725", "1:02:05", "2026-06-01T10:02:05.000Z"},
      {"0.5", "0:01", "2026-06-01T09:00:00.500Z"},
      {"0", "0:00", "2026-06-01T09:00:00.000Z"},
      // Not a number: no rest.
      {"", "0:00", "2026-06-01T09:00:00.000Z"},
      {"abc", "0:00", "2026-06-01T09:00:00.000Z"},
      {" 90", "0:00", "2026-06-01T09:00:00.000Z"},
      // A range cannot end before it starts: negative and not-a-number rests are zero long.
      {"-5", "0:00", "2026-06-01T09:00:00.000Z"},
      {"-inf", "0:00", "2026-06-01T09:00:00.000Z"},
      {"nan", "0:00", "2026-06-01T09:00:00.000Z"},
      // Beyond what the clock can hold: the longest rest the view draws.
      {"inf", "277777:46:40", "2058-02-07T10:46:40.000Z"},
      {"1e300", "277777:46:40", "2058-02-07T10:46:40.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("restingDuration \"") + c.restingDuration + "\"");
    State state = typical;
    state.restingDuration = c.restingDuration;
    const auto json = card(state);
    const auto& timer = at(json, {0, 2, 1});
    EXPECT_EQ(timer["text"], c.shown);
    EXPECT_EQ(timer["timer"]["start"], start);
    EXPECT_EQ(timer["timer"]["end"], c.end);
  }
}

TEST_F(StatusViewTest, EveryBuildStartsTheRestAgain) {
  // The view is constructed here, but its body is built only after the clock has moved 30 s. A
  // start of 09:00:30 with the full 1:30 left shows that the time is read in body() and not kept
  // from construction.
  const liftwright::StatusView view({}, typical);
  clock_->advance(std::chrono::seconds(30));
  const auto later = ui::layout(view.body(), {cardWidth, std::nullopt}).json();
  EXPECT_EQ(at(later, {0, 2, 1})["text"], "1:30");
  EXPECT_EQ(at(later, {0, 2, 1})["timer"]["start"], "2026-06-01T09:00:30.000Z");
}

TEST_F(StatusViewTest, NameStaysLeftAndIsCutAfterTwoLines) {
  const auto shortName = card(typical);
  const auto& name = at(shortName, {0, 0});
  // The 20 is the name's own side padding, so the name begins at the card's left edge and is not
  // centred in the room it has.
  EXPECT_EQ(frame(name).minX(), 20);
  EXPECT_EQ(name["lineCount"], 1);
  EXPECT_NEAR(frame(at(shortName, {0, 2})).maxX(), cardWidth, 0.001) << "the rest group keeps to the right";

  State state = typical;
  // Long enough to need more than two lines at this width, so the line limit has to cut it and set
  // the truncated flag.
  state.workoutName = "Upper Body Power: Bench Press, Incline Dumbbell Press, Seated Cable Rows and Face Pulls";
  const auto longName = card(state);
  EXPECT_EQ(at(longName, {0, 0})["lineCount"], 2);
  EXPECT_EQ(at(longName, {0, 0})["truncated"], true);
  EXPECT_EQ(at(longName, {0, 2, 1})["text"], "1:30") << "the countdown keeps its room";
}

// "Log Set" and "Reps" are also keys of the card's own labels, and %@ is the placeholder in the
// sets label. A value sent through the lookup would therefore be described as key text here and
// fail.
TEST_F(StatusViewTest, ValuesAreShownAsWrittenAndNeverLookedUp) {
  State state = typical;
  state.workoutName = "Log Set";
  state.currentReps = "Reps";
  state.currentWeight = "%@ kg";
  const auto json = card(state);
  EXPECT_EQ(describe(at(json, {0, 0})), "Text verbatim \"Log Set\"");
  EXPECT_EQ(describe(at(json, {1, 1, 1, 0})), "Text verbatim \"Reps\"");
  EXPECT_EQ(describe(at(json, {1, 2, 1, 0})), "Text verbatim \"%@ kg\"");
}

TEST_F(StatusViewTest, IsRestingChangesNothing) {
  State resting = typical, notResting = typical;
  resting.isResting = true;
  notResting.isResting = false;
  // Both cards are built without moving the clock, so their countdowns share one start and
  // isResting is the only thing that differs. The JSON covers the layout and the PNG covers what
  // is drawn from it.
  const auto a = layCard(resting), b = layCard(notResting);
  EXPECT_EQ(a.json(), b.json());
  EXPECT_EQ(ui::renderPNG(a, {.scale = 1}), ui::renderPNG(b, {.scale = 1}));
}

TEST_F(StatusViewTest, TheOnlyControlIsTheLogSetLink) {
  State state = typical;
  // The name is itself a URL of the app's scheme; if text were turned into links, the count below
  // would be two.
  state.workoutName = "trainova://action/other";
  const auto json = card(state);
  const auto links = ofType(json, "Link");
  // This has to stop the test, because front() on an empty list is undefined.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ((*links.front())["destination"], "trainova://action/openWithLiveActivity");
}

TEST_F(StatusViewTest, EmptyStateStillDraws) {
  const auto tree = layCard(State{});
  const auto json = tree.json();
  // Both counts are empty, which leaves two spaces after "Sets" and one after "of". An empty total
  // does not parse and so still draws one bar, and an empty duration gives a rest of zero.
  EXPECT_EQ(at(json, {1, 0, 0})["text"], "Sets  of ");
  EXPECT_EQ(at(json, {1, 0, 1, 0})["children"].size(), 1u);
  EXPECT_EQ(at(json, {0, 2, 1})["text"], "0:00");
  EXPECT_EQ(tree.size().width, cardWidth);
}

}  // namespace
}  // namespace presentationtest
