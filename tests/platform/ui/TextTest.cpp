#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/dispatch/Clock.h"
#include "platform/ui/View.h"
#include "tests/support/ShapingMeter.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UiTest.h"

namespace {

using namespace ui;
using namespace std::chrono_literals;
using uitest::frame;
using uitest::lay;
using uitest::Value;

class TextLayout : public uitest::UiTest {};

const std::string longName = "Upper Body Power: Bench Press, Incline Dumbbell Press, Dips and Cable Flyes to finish";

View nameText(const std::string& text) {
  return Text(text).font(Font::custom("Poppins-SemiBold", 18)).lineLimit(2).truncationMode(TruncationMode::tail);
}

TEST_F(TextLayout, LongTextIsCutAtTheEndOfItsLastAllowedLine) {
  const double lineHeight = frame(lay(nameText("Legs")).json()).size.height;

  const auto cut = lay(nameText(longName), {150, std::nullopt}).json();
  EXPECT_EQ(cut["lineCount"], 2);
  EXPECT_TRUE(cut["truncated"].get<bool>());
  EXPECT_NEAR(frame(cut).size.height, 2 * lineHeight, 0.01);
  EXPECT_LE(frame(cut).size.width, 150);

  const auto shortOne = lay(nameText("Legs"), {150, std::nullopt}).json();
  EXPECT_EQ(shortOne["lineCount"], 1);
  EXPECT_FALSE(shortOne["truncated"].get<bool>());
  EXPECT_LT(frame(shortOne).size.width, 60);

  // Without a limit the text takes every line it needs.
  const auto whole = lay(Text(longName).font(Font::custom("Poppins-SemiBold", 18)), {150, std::nullopt}).json();
  EXPECT_GT(whole["lineCount"].get<int>(), 2);
  EXPECT_FALSE(whole["truncated"].get<bool>());

  // Offered its own width, a text is not wrapped a second time.
  const double natural = frame(lay(Text(std::string("Bench Press"))).json()).size.width;
  EXPECT_EQ(lay(Text(std::string("Bench Press")), {natural, std::nullopt}).json()["lineCount"], 1);
}

// Offered less height than its lines take, a text keeps the lines that fit (one at least) and
// cuts the last of them at the tail; offered more, it takes only what it needs.
TEST_F(TextLayout, OfferedHeightLimitsTheLinesShown) {
  const auto text = [] { return Text(longName).font(Font::custom("Poppins-SemiBold", 18)); };
  const double lineHeight =
      frame(lay(Text(std::string("Legs")).font(Font::custom("Poppins-SemiBold", 18))).json()).size.height;
  const auto whole = lay(text(), {150, std::nullopt}).json();
  const int lines = whole["lineCount"].get<int>();
  ASSERT_GT(lines, 3);
  const struct {
    double height;
    int lineCount;
    bool truncated;
  } cases[] = {
      {2.5 * lineHeight, 2, true},        {2 * lineHeight, 2, true}, {0.5 * lineHeight, 1, true}, {0, 1, true},
      {lines * lineHeight, lines, false}, {infinity, lines, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const auto laid = lay(text(), {150, c.height}).json();
    EXPECT_EQ(laid["lineCount"], c.lineCount);
    EXPECT_EQ(laid["truncated"], c.truncated);
    EXPECT_NEAR(frame(laid).size.height, c.lineCount * lineHeight, 0.01);
  }
  // Pango keeps to a height by itself only when it cuts at the end.
  for (const auto mode : {TruncationMode::head, TruncationMode::middle}) {
    const auto laid = lay(text().truncationMode(mode), {150, 2.5 * lineHeight}).json();
    EXPECT_EQ(laid["lineCount"], 2) << laid["truncationMode"];
    EXPECT_LE(frame(laid).size.height, 2.5 * lineHeight) << laid["truncationMode"];
  }
  // A single line too wide for its frame and too short to wrap into the height is cut, not wrapped.
  const auto counter = lay(Text(std::string("12 / 14")).frame({.maxWidth = 32}), {62.33, 36.67}).json();
  const auto* shown = uitest::ofType(counter, "Text").front();
  EXPECT_EQ(shown->at("lineCount"), 1);
  EXPECT_EQ(shown->at("truncated"), true);
}

std::string repeated(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// Pango shapes the rest of a word again for each line it breaks the word at. A word thousands of
// characters long must still wrap with work in proportion to its length, no line wider than offered
// (a line may end where the word was cut into items: without a hyphen, not beyond the width).
TEST_F(TextLayout, WrapsVeryLongWordsWithWorkInProportionToTheirLength) {
  const Font font = Font::custom("Inter-Regular", 25).monospacedDigit();
  const double digit = frame(lay(Text(std::string("0000000000")).font(font)).json()).size.width / 10;

  const struct {
    const char* what;
    std::string text;
    int lines;  // where known: 7 digits to a line
  } cases[] = {
      {"digits", repeated("0123456789", 400), 572},
      {"digits after words", "Set " + repeated("0123456789", 400), 573},
      {"letters", repeated("Supercalifragilistic", 200), 0},
      {"letters with combining accents", repeated("e\u0301", 2000), 0},
      {"words", repeated("Bench Press ", 400), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto characters = static_cast<std::uint64_t>(
        std::count_if(c.text.begin(), c.text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
    const auto before = testsupport::shapedCharacters();
    const auto json = lay(Text(c.text).font(font), {7.5 * digit, std::nullopt}).json();
    const auto shaped = testsupport::shapedCharacters() - before;
    // The natural width, then each line with what is left of its item: some ten times the text
    // (it was some 300 times, once for each line it took).
    EXPECT_LE(shaped, 20 * characters);
    if (c.lines) {
      EXPECT_EQ(json["lineCount"], c.lines);
    }
    EXPECT_GT(json["lineCount"].get<std::uint64_t>(), characters / 40);
    EXPECT_LE(frame(json).size.width, 7.5 * digit);
  }
}

TEST_F(TextLayout, EmptyTextTakesNoRoom) {
  const auto json =
      lay(Text(std::string()).font(Font::custom("Inter-Regular", 25)).padding(EdgeSet::horizontal(), 30)).json();
  EXPECT_EQ(frame(json).size.width, 0);
  EXPECT_EQ(frame(json).size.height, 0);
  EXPECT_EQ(uitest::modifierFrame(json, 1).size.width, 60);
}

TEST_F(TextLayout, LiteralsAreLookedUpAndVariablesShownAsWritten) {
  testsupport::TemporaryDirectory bundle;
  std::ofstream(bundle.path() / "Localizable.strings") << "\"Reps\" = \"Wdh.\";\n"
                                                          "\"Sets %@ of %@\" = \"Satz %1$@ von %2$@\";\n";
  foundation::Bundle::setMainBundlePath(bundle.path());

  struct Case {
    View text;
    const char* shown;
  };
  const Case cases[] = {
      {Text("Reps"), "Wdh."},
      {Text(std::string("Reps")), "Reps"},
      {Text(LocalizedStringKey("Sets %@ of %@", {"2", "4"})), "Satz 2 von 4"},
      {Text("Weight"), "Weight"},
      {Text(LocalizedStringKey("%@ / %@", {"", ""})), " / "},
      {Text(LocalizedStringKey("%@ / %@", {"%@", "5"})), "%@ / 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(lay(c.text).json()["text"], c.shown);

  const auto json = lay(Text(LocalizedStringKey("Sets %@ of %@", {"2", "4"}))).json();
  EXPECT_EQ(json["key"], "Sets %@ of %@");
  EXPECT_EQ(json["arguments"], Value::array({"2", "4"}));
  EXPECT_EQ(lay(Text(std::string("Reps"))).json()["verbatim"], true);
}

TEST(TimerText, ShowsTheTimeLeftAsThePhoneDoes) {
  struct Case {
    double total, passed;
    bool countsDown, showsHours;
    const char* shown;
  };
  const Case cases[] = {
      {90, 0, true, true, "1:30"},        {3600, 0, true, true, "1:00:00"},
      {0, 0, true, true, "0:00"},         {3599, 0, true, true, "59:59"},
      {36061, 0, true, true, "10:01:01"}, {90, 0.8, true, true, "1:30"},  // part of a second left still shows it
      {90, 1, true, true, "1:29"},        {90, 89.5, true, true, "0:01"},
      {90, 200, true, true, "0:00"},                                        // after the end
      {90, -10, true, true, "1:30"},                                        // before the start
      {3600, 0, true, false, "60:00"},    {90, 30.7, false, true, "0:30"},  // counting up shows whole seconds passed
      {90, 500, false, true, "1:30"},
  };
  const auto start = uitest::moment;
  for (const auto& c : cases) {
    auto at = [&](double seconds) {
      return start +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    };
    EXPECT_EQ(timerText(start, at(c.total), at(c.passed), c.countsDown, c.showsHours), c.shown)
        << c.total << " s, " << c.passed << " s passed";
  }
}

TEST_F(TextLayout, TimerShowsTheMomentOfLayout) {
  auto clock = std::make_shared<dispatch::ManualClock>(uitest::moment);
  dispatch::Clock::setCurrent(clock);
  const auto start = clock->now();
  auto timer = Text::timerInterval(start, start + 90s).font(Font::custom("Inter-SemiBold", 16));
  auto paused = Text::timerInterval(start, start + 90s, start + 10s);
  clock->advance(30s);
  auto layoutNow = [](const View& view) { return layout(view, {}, {.fonts = uitest::fonts()}).json(); };
  EXPECT_EQ(layoutNow(timer)["text"], "1:00");
  EXPECT_EQ(layoutNow(paused)["text"], "1:20");
  EXPECT_EQ(layoutNow(timer)["timer"]["countsDown"], true);
  dispatch::Clock::setCurrent(nullptr);

  EXPECT_THROW(Text::timerInterval(start, start - 1s), std::invalid_argument);
}

// Counters must not jitter as their digits change.
TEST_F(TextLayout, MonospacedDigitsHaveEqualWidths) {
  auto width = [](const char* digits, const Font& font) {
    return frame(lay(Text(std::string(digits)).font(font)).json()).size.width;
  };
  const Font title = Font::system(Font::TextStyle::title3, Font::Weight::medium);
  EXPECT_DOUBLE_EQ(width("1:11", title.monospacedDigit()), width("0:00", title.monospacedDigit()));
  EXPECT_NE(width("1:11", title), width("0:00", title));

  const auto json = lay(Text(std::string("1")).font(title.monospacedDigit())).json();
  EXPECT_EQ(json["font"], Value({{"name", "Inter-Medium"},
                                 {"size", 20},
                                 {"textStyle", "title3"},
                                 {"weight", "medium"},
                                 {"monospacedDigit", true}}));
}

}  // namespace
