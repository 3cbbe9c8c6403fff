#pragma once
// Declarative views as values. A View is a cheap, immutable handle to a tree; every modifier
// returns a new View that wraps the one it was called on, so modifiers apply in the order they
// are written, from the element outwards:
//
//   ui::Text("Log Set")
//       .font(ui::Font::custom("Inter-SemiBold", 16))
//       .foregroundColor(ui::Color::white)
//       .frame({.maxWidth = ui::infinity})
//       .frame({.height = 31})
//       .background(ui::Color("PrimaryColor"))
//       .clipShape(ui::RoundedRectangle(9.49, ui::RoundedCornerStyle::continuous));
//
// A string literal given to Text is a localizable key, looked up in the main bundle's
// Localizable.strings; a std::string is shown verbatim, as the phone treats a String variable.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace ui {

namespace detail {
struct ViewNode;
}

enum class TextAlignment { leading, center, trailing };
enum class TruncationMode { head, middle, tail };
enum class ImageScale { small, medium, large };
enum class ContentMode { fit, fill };
enum class RoundedCornerStyle { circular, continuous };
enum class ButtonStyle { automatic, plain, borderless };

// frame(width:height:alignment:)
struct FixedFrame {
  std::optional<double> width;
  std::optional<double> height;
  Alignment alignment = Alignment::center;
};

// frame(minWidth:idealWidth:maxWidth:minHeight:idealHeight:maxHeight:alignment:)
struct FlexibleFrame {
  std::optional<double> minWidth;
  std::optional<double> idealWidth;
  std::optional<double> maxWidth;
  std::optional<double> minHeight;
  std::optional<double> idealHeight;
  std::optional<double> maxHeight;
  Alignment alignment = Alignment::center;
};

// An outline for clipShape and backgrounds.
struct Shape {
  enum class Kind { rectangle, roundedRectangle, capsule };
  Kind kind = Kind::rectangle;
  double cornerRadius = 0;
  RoundedCornerStyle style = RoundedCornerStyle::circular;
  friend bool operator==(const Shape&, const Shape&) = default;
};

class View {
 public:
  // An empty view: no size, draws nothing, takes no stack spacing.
  View();
  // A colour as a view fills the space it is offered.
  View(const Color& color);

  View padding(double length = 16) const;
  View padding(EdgeSet edges, double length = 16) const;
  View padding(EdgeInsets insets) const;

  View frame(FixedFrame frame) const;
  View frame(FlexibleFrame frame) const;
  View frame(std::optional<double> width, std::optional<double> height, Alignment alignment = Alignment::center) const;

  // `content` is offered this view's size and drawn behind it.
  View background(View content, Alignment alignment = Alignment::center) const;
  View background(const Color& color, EdgeSet ignoresSafeAreaEdges = EdgeSet::all()) const;
  // `content` is offered this view's size and drawn in front of it.
  View overlay(View content, Alignment alignment = Alignment::center) const;

  View foregroundColor(const Color& color) const;
  View foregroundStyle(const Color& color) const;
  View font(const Font& font) const;
  View multilineTextAlignment(TextAlignment alignment) const;
  // Nothing: as many lines as the text needs.
  View lineLimit(std::optional<int> lines) const;
  View truncationMode(TruncationMode mode) const;
  View imageScale(ImageScale scale) const;

  View clipShape(Shape shape) const;
  // Stacks offer space to children of higher priority first.
  View layoutPriority(double priority) const;
  // The content's own aspect ratio when `ratio` is nothing.
  View aspectRatio(std::optional<double> ratio, ContentMode mode) const;
  View aspectRatio(ContentMode mode) const { return aspectRatio(std::nullopt, mode); }

  View buttonStyle(ButtonStyle style) const;
  View activityBackgroundTint(std::optional<Color> color) const;
  View activitySystemActionForegroundColor(std::optional<Color> color) const;

  const std::shared_ptr<const detail::ViewNode>& node() const { return node_; }

 protected:
  explicit View(std::shared_ptr<const detail::ViewNode> node) : node_(std::move(node)) {}
  static View fromNode(std::shared_ptr<const detail::ViewNode> node) { return View(std::move(node)); }

 private:
  std::shared_ptr<const detail::ViewNode> node_;
};

// A key of the string table with the values put in for its %@, as the phone builds one from
// "Sets \(set) of \(total)".
struct LocalizedStringKey {
  LocalizedStringKey(const char* text) : key(text) {}
  LocalizedStringKey(std::string text, std::vector<std::string> values = {})
      : key(std::move(text)), arguments(std::move(values)) {}
  std::string key;
  std::vector<std::string> arguments;
};

class Text : public View {
 public:
  using time_point = std::chrono::system_clock::time_point;

  Text(const char* key) : Text(LocalizedStringKey(key)) {}
  Text(LocalizedStringKey key);
  // Shown as written, never looked up.
  Text(std::string verbatim);
  static Text verbatim(std::string text) { return Text(std::move(text)); }
  // A clock over start...end, shown as the phone does ("1:30", "1:00:00"), at the moment of
  // layout (dispatch::Clock::current()) or at `pauseTime`. Throws std::invalid_argument when
  // end is before start: the phone cannot form that range either.
  static Text timerInterval(time_point start, time_point end, std::optional<time_point> pauseTime = std::nullopt,
                            bool countsDown = true, bool showsHours = true);

 private:
  using View::View;
};

// The text a timer shows at `now`: counting down, the time left rounded up (so it reaches
// "0:00" exactly at the end); counting up, the time passed rounded down. With showsHours,
// an hour or more reads "H:MM:SS", otherwise minutes run past 59.
std::string timerText(Text::time_point start, Text::time_point end, Text::time_point now, bool countsDown,
                      bool showsHours);

class Image : public View {
 public:
  enum class ResizingMode { tile, stretch };
  // A symbol of the system's symbol set by name ("stopwatch"); an unknown name draws nothing.
  static Image systemName(std::string name);
  // Scales to the size offered instead of keeping the symbol's own size.
  Image resizable(EdgeInsets capInsets = {}, ResizingMode mode = ResizingMode::stretch) const;

 private:
  using View::View;
};

class RoundedRectangle : public View {
 public:
  explicit RoundedRectangle(double cornerRadius, RoundedCornerStyle style = RoundedCornerStyle::circular);
  View fill(const Color& color) const;
  // The outline stroked `lineWidth` wide inside the frame.
  View strokeBorder(const Color& color, double lineWidth = 1) const;
  operator Shape() const { return shape_; }

 private:
  Shape shape_;
};

class Rectangle : public View {
 public:
  Rectangle();
  View fill(const Color& color) const;
  operator Shape() const { return Shape{}; }
};

class Spacer : public View {
 public:
  // The stack's default spacing when `minLength` is nothing.
  explicit Spacer(std::optional<double> minLength = std::nullopt);
};

class VStack : public View {
 public:
  VStack(std::vector<View> content) : VStack(HorizontalAlignment::center, std::nullopt, std::move(content)) {}
  VStack(HorizontalAlignment alignment, std::vector<View> content)
      : VStack(alignment, std::nullopt, std::move(content)) {}
  // Nothing for `spacing`: the phone's default, 8.
  VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> content);
};

class HStack : public View {
 public:
  HStack(std::vector<View> content) : HStack(VerticalAlignment::center, std::nullopt, std::move(content)) {}
  HStack(VerticalAlignment alignment, std::vector<View> content)
      : HStack(alignment, std::nullopt, std::move(content)) {}
  HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> content);
};

// One view per element of lower..<upper, identified by the element. Inside a stack its views
// are the stack's children. Throws std::invalid_argument when upper < lower.
class ForEach : public View {
 public:
  ForEach(std::int64_t lower, std::int64_t upper, const std::function<View(std::int64_t)>& content);
};

// Opens `destination` when tapped; looks like its label.
class Link : public View {
 public:
  Link(std::string destination, View label);
};

inline constexpr double defaultStackSpacing = 8;
inline constexpr double defaultPadding = 16;

}  // namespace ui
