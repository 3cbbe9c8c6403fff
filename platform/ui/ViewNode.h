/*
 * Describes a view tree as plain data, with no behaviour of its own. A ViewNode holds one
 * alternative of a variant: a leaf such as text or an image, a container of child View handles, or
 * a ModifiedContent that wraps one View in one Modifier. A reader walks the tree by switching on
 * the variant and following the View handles it finds inside.
 */
#pragma once
// The nodes behind View handles. Internal to platform/ui: layout and rendering read them.

#include <variant>

#include "platform/ui/View.h"

namespace ui::detail {

struct EmptyContent {};

struct TextContent {
  enum class Kind { localized, verbatim, timer };
  // Look at this before reading text: the same string is a lookup key for one kind and literal
  // words for another.
  Kind kind = Kind::verbatim;
  std::string text;  // the key, or the verbatim text
  std::vector<std::string> arguments;
  Text::time_point start, end;
  std::optional<Text::time_point> pauseTime;
  bool countsDown = true;
  bool showsHours = true;
};

struct ImageContent {
  std::string systemName;
  bool resizable = false;
  EdgeInsets capInsets;
  Image::ResizingMode resizingMode = Image::ResizingMode::stretch;
};

struct ShapeContent {
  Shape shape;
  std::optional<Color> fill;
  // Set for strokeBorder: the colour is stroked this wide just inside the outline.
  std::optional<double> borderWidth = std::nullopt;
};

struct ColorContent {
  Color color;
};

struct SpacerContent {
  std::optional<double> minLength;
};

struct StackContent {
  Axis axis = Axis::vertical;
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;
  // Empty means no spacing was given, which is not the same as an explicit 0.
  std::optional<double> spacing;
  std::vector<View> children;
};

struct ForEachContent {
  // A vector keeps the items in order, and nothing here stops two of them from carrying the same
  // number.
  std::vector<std::pair<std::int64_t, View>> items;
};

struct LinkContent {
  std::string destination;
  View label;
};

namespace modifier {
struct Padding {
  EdgeInsets insets;
};
struct Frame {
  FixedFrame frame;
};
struct Flexible {
  FlexibleFrame frame;
};
struct Background {
  View content;
  Alignment alignment;
  std::optional<EdgeSet> ignoresSafeAreaEdges;
};
struct Overlay {
  View content;
  Alignment alignment;
};
struct Foreground {
  Color color;
  bool style;
};
struct SetFont {
  Font font;
};
struct MultilineTextAlignment {
  TextAlignment alignment;
};
struct LineLimit {
  std::optional<int> lines;
};
struct Truncation {
  TruncationMode mode;
};
struct SetImageScale {
  ImageScale scale;
};
struct ClipShape {
  Shape shape;
};
struct LayoutPriority {
  double priority;
};
struct AspectRatio {
  std::optional<double> ratio;
  ContentMode mode;
};
struct SetButtonStyle {
  ButtonStyle style;
};
struct ActivityBackgroundTint {
  std::optional<Color> color;
};
struct ActivitySystemActionForegroundColor {
  std::optional<Color> color;
};
}  // namespace modifier

using Modifier =
    std::variant<modifier::Padding, modifier::Frame, modifier::Flexible, modifier::Background, modifier::Overlay,
                 modifier::Foreground, modifier::SetFont, modifier::MultilineTextAlignment, modifier::LineLimit,
                 modifier::Truncation, modifier::SetImageScale, modifier::ClipShape, modifier::LayoutPriority,
                 modifier::AspectRatio, modifier::SetButtonStyle, modifier::ActivityBackgroundTint,
                 modifier::ActivitySystemActionForegroundColor>;

// One layer holds one modifier, so order is kept by nesting: padding followed by a background is
// Background around Padding around the content, and swapping the two makes a different tree.
struct ModifiedContent {
  View content;
  Modifier modifier;
};

// EmptyContent comes first in the variant, so a default-constructed node is a valid, empty one.
// View has to refer to its node indirectly, because the alternatives contain Views and the type
// would otherwise contain itself.
struct ViewNode {
  std::variant<EmptyContent, TextContent, ImageContent, ShapeContent, ColorContent, SpacerContent, StackContent,
               ForEachContent, LinkContent, ModifiedContent>
      content;
};

}  // namespace ui::detail
