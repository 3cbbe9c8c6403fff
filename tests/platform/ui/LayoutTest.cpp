#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "tests/support/UiTest.h"

namespace {

using namespace ui;
using uitest::frame;
using uitest::lay;
using uitest::modifierFrame;

constexpr double tolerance = 1e-3;

#define EXPECT_RECT(actual, X, Y, W, H)                    \
  do {                                                     \
    const ui::Rect rect_ = (actual);                       \
    EXPECT_NEAR(rect_.origin.x, (X), tolerance) << "x";    \
    EXPECT_NEAR(rect_.origin.y, (Y), tolerance) << "y";    \
    EXPECT_NEAR(rect_.size.width, (W), tolerance) << "w";  \
    EXPECT_NEAR(rect_.size.height, (H), tolerance) << "h"; \
  } while (0)

View box(double width, double height) { return Rectangle().frame(width, height); }

class Layout : public uitest::UiTest {};

// Fixed children are served first, then the one capped at 100, and the unbounded one takes
// what is left, whatever order they are written in.
TEST_F(Layout, StackServesLeastFlexibleChildrenFirst) {
  auto tree = lay(
      HStack(VerticalAlignment::center, 0,
             {View(Color::red).frame({.maxWidth = infinity}), box(50, 10), View(Color::cyan).frame({.maxWidth = 100})}),
      {300, 10});
  const auto children = tree.json()["children"];
  EXPECT_RECT(frame(children[0]), 0, 0, 150, 10);
  EXPECT_RECT(frame(children[1]), 150, 0, 50, 10);
  EXPECT_RECT(frame(children[2]), 200, 0, 100, 10);
  EXPECT_RECT(frame(tree.json()), 0, 0, 300, 10);
}

// A child of higher priority is offered everything the others do not need at their minimum;
// the priority travels outwards through the modifiers after it.
TEST_F(Layout, StackServesHigherPriorityFirst) {
  auto text = [](const char* s) { return Text(std::string(s)).lineLimit(1).font(Font::custom("Inter-Regular", 12)); };
  const auto natural = frame(lay(text("Keep this whole")).json()).size.width;

  auto tree = lay(
      HStack(VerticalAlignment::center, 0,
             {text("A long text that will have to give way"), text("Keep this whole").layoutPriority(1).padding(2)}),
      {200, std::nullopt});
  const auto json = tree.json();
  const auto& kept = uitest::textElement(json, "Keep this whole");
  const auto& yielding = uitest::textElement(json, "A long text that will have to give way");
  EXPECT_NEAR(frame(kept).size.width, natural, tolerance);
  EXPECT_FALSE(kept["truncated"].get<bool>());
  EXPECT_TRUE(yielding["truncated"].get<bool>());
  EXPECT_LE(frame(yielding).size.width, 200 - natural - 4 + tolerance);

  // Without the priority the flexible texts share the width evenly instead.
  auto even =
      lay(HStack(VerticalAlignment::center, 0,
                 {text("A long text that will have to give way"), text("Keep this whole but still long enough")}),
          {200, std::nullopt});
  EXPECT_TRUE(uitest::textElement(even.json(), "Keep this whole but still long enough")["truncated"].get<bool>());
}

TEST_F(Layout, StacksSpaceAndAlignChildren) {
  struct Case {
    const char* name;
    View stack;
    double secondX, secondY;
  };
  const Case cases[] = {
      {"vstack leading, default spacing", VStack(HorizontalAlignment::leading, {box(40, 10), box(20, 10)}), 0, 18},
      {"vstack centre, spacing 6", VStack(HorizontalAlignment::center, 6, {box(40, 10), box(20, 10)}), 10, 16},
      {"vstack trailing", VStack(HorizontalAlignment::trailing, {box(40, 10), box(20, 10)}), 20, 18},
      {"hstack top", HStack(VerticalAlignment::top, {box(10, 40), box(10, 20)}), 18, 0},
      {"hstack centre, spacing 1", HStack(VerticalAlignment::center, 1, {box(10, 40), box(10, 20)}), 11, 10},
      {"hstack bottom", HStack(VerticalAlignment::bottom, {box(10, 40), box(10, 20)}), 18, 20},
      // Empty views take no place and no spacing.
      {"vstack with empty views", VStack(HorizontalAlignment::leading, {View(), box(40, 10), View(), box(20, 10)}), 0,
       18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto json = lay(c.stack).json();
    const auto framed = uitest::ofType(json, "Rectangle");
    ASSERT_EQ(framed.size(), 2u);
    EXPECT_NEAR(frame(*framed[1]).origin.x, c.secondX, tolerance);
    EXPECT_NEAR(frame(*framed[1]).origin.y, c.secondY, tolerance);
  }
}

TEST_F(Layout, FlexibleFrameTakesTheOfferWithinItsBounds) {
  struct Case {
    const char* name;
    FlexibleFrame frame;
    ProposedSize offer;
    double width, childX;
  };
  const Case cases[] = {
      {"unbounded, leading", {.maxWidth = infinity, .alignment = Alignment::leading}, {300, 50}, 300, 0},
      {"unbounded, centred", {.maxWidth = infinity}, {300, 50}, 300, 130},
      {"largest finite, trailing",
       {.maxWidth = greatestFiniteMagnitude, .alignment = Alignment::trailing},
       {300, 50},
       300,
       260},
      {"capped below the offer", {.maxWidth = 100, .alignment = Alignment::trailing}, {300, 50}, 100, 60},
      {"ideal size when not offered", {.maxWidth = infinity}, {}, 40, 0},
      {"minimum above the child", {.minWidth = 60, .alignment = Alignment::leading}, {300, 50}, 60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto json = lay(box(40, 20).frame(c.frame), c.offer).json();
    EXPECT_NEAR(modifierFrame(json, 1).size.width, c.width, tolerance);
    EXPECT_NEAR(modifierFrame(json, 1).size.height, 20, tolerance);
    EXPECT_NEAR(modifierFrame(json, 0).origin.x, c.childX, tolerance);
  }
}

// Fixed frames centre their content by default, and a larger content overflows evenly.
TEST_F(Layout, FixedFrameCentresItsContent) {
  auto json = lay(box(20, 10).frame(100, 50)).json();
  EXPECT_RECT(modifierFrame(json, 0), 40, 20, 20, 10);
  EXPECT_RECT(modifierFrame(json, 1), 0, 0, 100, 50);

  json = lay(box(200, 200).frame(100, 100)).json();
  EXPECT_RECT(modifierFrame(json, 0), -50, -50, 200, 200);

  json = lay(box(20, 10).frame(100, 50, Alignment::bottomTrailing)).json();
  EXPECT_RECT(modifierFrame(json, 0), 80, 40, 20, 10);

  // Only the height fixed: the width is the content's.
  json = lay(View(Color::red).frame({.maxWidth = infinity}).frame({.height = 31}), {300, std::nullopt}).json();
  EXPECT_RECT(modifierFrame(json, 1), 0, 0, 300, 31);
}

// Negative padding shrinks the frame and lets the content stick out over what comes before.
TEST_F(Layout, NegativePaddingPullsContentOverItsNeighbour) {
  auto json = lay(VStack(HorizontalAlignment::leading, 0, {box(50, 40), box(50, 40).padding(Edge::top, -16)})).json();
  const auto& second = json["children"][1];
  EXPECT_RECT(modifierFrame(second, 1), 0, 40, 50, 24);  // the padding
  EXPECT_RECT(modifierFrame(second, 0), 0, 24, 50, 40);  // the fixed frame inside it
  EXPECT_NEAR(frame(json).size.height, 64, tolerance);

  // Paddings add up in the order written.
  json = lay(box(10, 10).padding(EdgeSet::horizontal(), 20).padding(Edge::top, 2)).json();
  EXPECT_RECT(modifierFrame(json, 2), 0, 0, 50, 12);
  EXPECT_RECT(modifierFrame(json, 0), 20, 2, 10, 10);
}

TEST_F(Layout, SpacerGrowsAlongItsStackOnly) {
  auto json = lay(HStack({box(50, 10), Spacer(), box(50, 20)}), {300, 100}).json();
  const auto& spacer = json["children"][1];
  EXPECT_RECT(frame(spacer), 58, 10, 184, 0);
  EXPECT_NEAR(frame(json["children"][2]).origin.x, 250, tolerance);

  json = lay(VStack({box(50, 10), Spacer(), box(50, 20)}), {300, 100}).json();
  EXPECT_NEAR(frame(json["children"][1]).size.width, 0, tolerance);
  EXPECT_NEAR(frame(json["children"][1]).size.height, 54, tolerance);

  // Its minimum length is kept from a neighbour of higher priority; by default it is the spacing.
  json = lay(HStack(VerticalAlignment::center, 0,
                    {View(Color::red).frame({.maxWidth = infinity}).layoutPriority(1), Spacer(30)}),
             {100, 10})
             .json();
  EXPECT_NEAR(frame(json["children"][0]).size.width, 70, tolerance);
  EXPECT_NEAR(frame(json["children"][1]).size.width, 30, tolerance);
  json = lay(HStack({box(10, 10), Spacer(), box(10, 10)})).json();
  EXPECT_NEAR(frame(json).size.width, 10 + 8 + 8 + 8 + 10, tolerance);
}

// A ForEach's views are the stack's children, spaced and ordered with the others.
TEST_F(Layout, ForEachItemsJoinTheStack) {
  auto bars = HStack(VerticalAlignment::center, 1,
                     {box(5, 5), ForEach(0, 3, [](std::int64_t i) { return box(10 + static_cast<double>(i), 36); })});
  const auto json = lay(bars).json();
  const auto& items = json["children"][1]["children"];
  ASSERT_EQ(items.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]["id"], i);
  EXPECT_RECT(frame(items[0]), 6, 0, 10, 36);
  EXPECT_RECT(frame(items[2]), 29, 0, 12, 36);
  EXPECT_RECT(frame(json["children"][1]), 6, 0, 35, 36);

  // An empty range adds no spacing; a reversed one cannot be formed.
  EXPECT_NEAR(frame(lay(HStack({box(5, 5), ForEach(0, 0, [](std::int64_t) { return box(9, 9); })})).json()).size.width,
              5, tolerance);
  EXPECT_THROW(ForEach(0, -1, [](std::int64_t) { return View(); }), std::invalid_argument);
}

// A padding written before a background lies inside it, one written after lies outside.
TEST_F(Layout, ModifiersWrapInTheOrderWritten) {
  auto inside = lay(box(10, 10).padding(5).background(Color::red)).json();
  EXPECT_RECT(frame(inside["modifiers"][2]["content"]), 0, 0, 20, 20);

  auto outside = lay(box(10, 10).background(Color::red).padding(5)).json();
  EXPECT_RECT(frame(outside["modifiers"][1]["content"]), 5, 5, 10, 10);
}

TEST_F(Layout, ResizableSymbolKeepsItsAspectInsideAFrame) {
  auto json = lay(Image::systemName("stopwatch").resizable().aspectRatio(ContentMode::fit).frame(20, 30)).json();
  EXPECT_RECT(frame(json), 0, 5, 20, 20);

  // Not resizable, a symbol has the size of its font, whatever it is offered.
  json = lay(Image::systemName("timer").font(Font::custom("Inter-Regular", 24)), {300, 300}).json();
  EXPECT_NEAR(frame(json).size.height, 24, tolerance);
  EXPECT_NEAR(frame(json).size.width, 24, tolerance);

  // An unknown symbol takes no room.
  json = lay(Image::systemName("no.such.symbol")).json();
  EXPECT_EQ(json["glyph"], nullptr);
  EXPECT_RECT(frame(json), 0, 0, 0, 0);
}

}  // namespace
