/*
 * Lays out small view trees and checks the JSON made from them: first one whole dump against a
 * value written by hand, then chosen parts of a larger tree with text, symbols, links and shapes.
 * In a dump each element has its own frame, and its modifiers are listed in the order written,
 * each with the frame it takes up.
 */
#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "tests/support/UiTest.h"

namespace {

using namespace ui;
using uitest::frame;
using uitest::lay;
using uitest::Value;

class JsonDump : public uitest::UiTest {};

// Names in the order of the dump; an element without modifiers gives an empty list.
std::vector<std::string> modifierNames(const Value& element) {
  std::vector<std::string> names;
  for (const auto& modifier : element.value("modifiers", Value::array())) names.push_back(modifier["modifier"]);
  return names;
}

// The whole dump of a small tree, key order included: `render --format json` prints it.
TEST_F(JsonDump, HasTheDocumentedShape) {
  // Two bars of 10 with a spacing of 1 make the stack 21 wide. The leading padding moves it to x =
  // 20 and makes the padded whole 41 wide, which gives the frames expected below.
  auto bars = HStack(VerticalAlignment::center, 1,
                     {ForEach(0, 2, [](std::int64_t) { return Rectangle().fill(Color::red).frame(10, 36); })})
                  .padding(Edge::leading, 20);
  auto rect = [](double x, double w) { return Value{{"x", x}, {"y", 0}, {"width", w}, {"height", 36}}; };
  // The second bar starts at 20 + 10 + 1 = 31. The shape fills its fixed frame, so the element and
  // its modifier have the same rectangle.
  auto bar = [&](int id, double x) {
    return Value{
        {"type", "Rectangle"},
        {"id", id},
        {"fill", "red"},
        {"frame", rect(x, 10)},
        {"modifiers",
         {{{"modifier", "frame"}, {"width", 10}, {"height", 36}, {"alignment", "center"}, {"frame", rect(x, 10)}}}}};
  };
  const Value expected = {
      {"type", "HStack"},
      {"alignment", "center"},
      {"spacing", 1},
      {"frame", rect(20, 21)},
      {"modifiers",
       {{{"modifier", "padding"},
         {"insets", {{"top", 0}, {"leading", 20}, {"bottom", 0}, {"trailing", 0}}},
         {"frame", rect(0, 41)}}}},
      {"children", {{{"type", "ForEach"}, {"frame", rect(20, 21)}, {"children", {bar(0, 20), bar(1, 31)}}}}},
  };
  EXPECT_EQ(lay(bars).json(), expected) << lay(bars).json().dump(2);
}

TEST_F(JsonDump, NamesColoursFontsAndModifiersInOrder) {
  auto view =
      VStack(HorizontalAlignment::leading, 6,
             {
                 Text("Reps")
                     .foregroundColor(Color("TextColor"))
                     .font(Font::custom("Inter-Medium", 12))
                     .padding(Edge::top, 2),
                 HStack({Text(std::string("12"))})
                     .background(Color("InactiveSetBgColor"))
                     .clipShape(RoundedRectangle(7, RoundedCornerStyle::continuous)),
                 Link("trainova://action/openWithLiveActivity", Text("Log Set")).buttonStyle(ButtonStyle::plain),
                 Image::systemName("stopwatch")
                     .resizable()
                     .aspectRatio(ContentMode::fit)
                     .frame(20, 20)
                     .foregroundColor(Color("PrimaryColor")),
                 RoundedRectangle(5, RoundedCornerStyle::continuous).fill(Color("PrimaryColor")),
                 Spacer(0),
             })
          .frame({.maxWidth = infinity})
          .activityBackgroundTint(Color("CardBgColor"));
  // Only the width is offered; the height is left to the content.
  const auto tree = lay(view, {300, std::nullopt});
  const auto json = tree.json();
  EXPECT_EQ(tree.activityBackgroundTint(), Color("CardBgColor"));

  EXPECT_EQ(modifierNames(json), (std::vector<std::string>{"frame", "activityBackgroundTint"}));
  // JSON has no number for infinity, so it is written as a word.
  EXPECT_EQ(json["modifiers"][0]["maxWidth"], "infinity");
  // A named colour is dumped under its name, not as colour components.
  EXPECT_EQ(json["modifiers"][1]["color"], "CardBgColor");

  const auto& children = json["children"];
  const auto& reps = children[0];
  EXPECT_EQ(reps["text"], "Reps");
  EXPECT_EQ(reps["font"], Value({{"name", "Inter-Medium"}, {"size", 12}}));
  EXPECT_EQ(reps["foregroundColor"], "TextColor");
  EXPECT_EQ(modifierNames(reps), (std::vector<std::string>{"foregroundColor", "font", "padding"}));
  // Modifier 2 is the padding, the outermost of the three. Its frame starts 2 above the text
  // because the padding was put on the top edge.
  EXPECT_EQ(uitest::modifierFrame(reps, 2).origin.y + 2, frame(reps).origin.y);

  const auto& box = children[1];
  EXPECT_EQ(modifierNames(box), (std::vector<std::string>{"background", "clipShape"}));
  EXPECT_EQ(box["modifiers"][0]["content"]["color"], "InactiveSetBgColor");
  EXPECT_EQ(box["modifiers"][1]["shape"],
            Value({{"type", "RoundedRectangle"}, {"cornerRadius", 7}, {"style", "continuous"}}));
  // This text sets neither colour nor font, so the dump shows the defaults it was laid out with.
  EXPECT_EQ(box["children"][0]["foregroundColor"], "primary");
  EXPECT_EQ(box["children"][0]["font"]["size"], 17) << "body by default";

  const auto& link = children[2];
  EXPECT_EQ(link["type"], "Link");
  EXPECT_EQ(link["destination"], "trainova://action/openWithLiveActivity");
  EXPECT_EQ(link["modifiers"][0]["style"], "plain");
  EXPECT_EQ(link["children"][0]["text"], "Log Set");

  const auto& symbol = children[3];
  EXPECT_EQ(symbol["systemName"], "stopwatch");
  EXPECT_EQ(symbol["glyph"], "U+F51B");
  // Being resizable is a property of the image itself, so it has a key of its own and is absent
  // from the modifier names below.
  EXPECT_EQ(symbol["resizable"], true);
  EXPECT_EQ(symbol["foregroundColor"], "PrimaryColor");
  EXPECT_EQ(modifierNames(symbol), (std::vector<std::string>{"aspectRatio", "frame", "foregroundColor"}));

  // The fill and the corner style likewise belong to the shape and are not listed as modifiers.
  EXPECT_EQ(children[4]["fill"], "PrimaryColor");
  EXPECT_EQ(children[4]["style"], "continuous");
  // A minimum of 0 that was given must appear in the dump, not be dropped as if none had been set.
  EXPECT_EQ(children[5]["minLength"], 0);
}

}  // namespace
