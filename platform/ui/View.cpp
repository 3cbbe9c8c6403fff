/*
 * Builds the immutable tree behind View: constructors, factories and modifiers pack their
 * arguments into a content struct, and make() puts that into a const ViewNode held by a shared
 * pointer. A modifier stores a copy of the view it is called on inside the new node, so the
 * receiver stays unchanged and subtrees are shared, not cloned. Nothing is measured, looked up or
 * drawn here; a few arguments are checked at once, so a bad one throws where the view is written.
 * timerText stands apart from the tree: it computes a clock's text from the times it is given.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/ui/ViewNode.h"

namespace ui {
namespace {

using detail::ViewNode;

template <typename Content>
std::shared_ptr<const ViewNode> make(Content content) {
  // The type of `content` selects the alternative of the node's variant, so a new kind of content
  // must be added to that variant first.
  return std::make_shared<const ViewNode>(ViewNode{std::move(content)});
}

const std::shared_ptr<const ViewNode>& emptyNode() {
  // Allocated once and never deleted, so views created or destroyed during static destruction
  // still find the node; default-constructed views share it.
  static const auto* node = new std::shared_ptr<const ViewNode>(make(detail::EmptyContent{}));
  return *node;
}

}  // namespace

View::View() : node_(emptyNode()) {}

View::View(const Color& color) : node_(make(detail::ColorContent{color})) {}

// Variadic because the preprocessor splits arguments at commas inside braces: Foreground{color,
// false} arrives as two pieces and __VA_ARGS__ joins them again.
#define LW_MODIFIED(...) View(make(detail::ModifiedContent{*this, detail::Modifier{__VA_ARGS__}}))

View View::padding(double length) const { return padding(EdgeSet::all(), length); }

View View::padding(EdgeSet edges, double length) const {
  // Edges outside the set keep the value EdgeInsets starts with.
  EdgeInsets insets;
  if (edges.contains(Edge::top)) insets.top = length;
  if (edges.contains(Edge::leading)) insets.leading = length;
  if (edges.contains(Edge::bottom)) insets.bottom = length;
  if (edges.contains(Edge::trailing)) insets.trailing = length;
  return padding(insets);
}

View View::padding(EdgeInsets insets) const { return LW_MODIFIED(detail::modifier::Padding{insets}); }

View View::frame(FixedFrame frame) const { return LW_MODIFIED(detail::modifier::Frame{frame}); }

View View::frame(FlexibleFrame frame) const { return LW_MODIFIED(detail::modifier::Flexible{frame}); }

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
  return frame(FixedFrame{width, height, alignment});
}

View View::background(View content, Alignment alignment) const {
  return LW_MODIFIED(detail::modifier::Background{std::move(content), alignment, std::nullopt});
}

View View::background(const Color& color, EdgeSet ignoresSafeAreaEdges) const {
  // The edge set is recorded even when it is empty, whereas the overload taking a view records
  // none at all.
  return LW_MODIFIED(detail::modifier::Background{View(color), Alignment::center, ignoresSafeAreaEdges});
}

View View::overlay(View content, Alignment alignment) const {
  return LW_MODIFIED(detail::modifier::Overlay{std::move(content), alignment});
}

View View::foregroundColor(const Color& color) const { return LW_MODIFIED(detail::modifier::Foreground{color, false}); }

View View::foregroundStyle(const Color& color) const { return LW_MODIFIED(detail::modifier::Foreground{color, true}); }

View View::font(const Font& font) const { return LW_MODIFIED(detail::modifier::SetFont{font}); }

View View::multilineTextAlignment(TextAlignment alignment) const {
  return LW_MODIFIED(detail::modifier::MultilineTextAlignment{alignment});
}

View View::lineLimit(std::optional<int> lines) const {
  // TextEngine::layout hands pango the negated limit, and pango counts lines only for a negative
  // height: a limit of -3 would turn into a height of 3 units.
  if (lines && *lines < 1) throw std::invalid_argument("lineLimit needs at least one line");
  return LW_MODIFIED(detail::modifier::LineLimit{lines});
}

View View::truncationMode(TruncationMode mode) const { return LW_MODIFIED(detail::modifier::Truncation{mode}); }

View View::imageScale(ImageScale scale) const { return LW_MODIFIED(detail::modifier::SetImageScale{scale}); }

View View::clipShape(Shape shape) const { return LW_MODIFIED(detail::modifier::ClipShape{shape}); }

View View::layoutPriority(double priority) const { return LW_MODIFIED(detail::modifier::LayoutPriority{priority}); }

View View::aspectRatio(std::optional<double> ratio, ContentMode mode) const {
  // Written as a negated test so that NaN, for which every comparison is false, is rejected along
  // with zero, negatives and infinity.
  if (ratio && !(*ratio > 0 && std::isfinite(*ratio)))
    throw std::invalid_argument("aspect ratio must be positive and finite");
  return LW_MODIFIED(detail::modifier::AspectRatio{ratio, mode});
}

View View::buttonStyle(ButtonStyle style) const { return LW_MODIFIED(detail::modifier::SetButtonStyle{style}); }

View View::activityBackgroundTint(std::optional<Color> color) const {
  return LW_MODIFIED(detail::modifier::ActivityBackgroundTint{std::move(color)});
}

View View::activitySystemActionForegroundColor(std::optional<Color> color) const {
  return LW_MODIFIED(detail::modifier::ActivitySystemActionForegroundColor{std::move(color)});
}

#undef LW_MODIFIED

Text::Text(LocalizedStringKey key)
    : View(make(detail::TextContent{.kind = detail::TextContent::Kind::localized,
                                    .text = std::move(key.key),
                                    .arguments = std::move(key.arguments)})) {}

Text::Text(std::string verbatim)
    : View(make(detail::TextContent{.kind = detail::TextContent::Kind::verbatim, .text = std::move(verbatim)})) {}

Text Text::timerInterval(time_point start, time_point end, std::optional<time_point> pauseTime, bool countsDown,
                         bool showsHours) {
  // Equal ends pass and make a timer of zero length. `pauseTime` is not checked against the range.
  if (end < start) throw std::invalid_argument("timer range ends before it starts");
  return Text(make(detail::TextContent{.kind = detail::TextContent::Kind::timer,
                                       .start = start,
                                       .end = end,
                                       .pauseTime = pauseTime,
                                       .countsDown = countsDown,
                                       .showsHours = showsHours}));
}

std::string timerText(Text::time_point start, Text::time_point end, Text::time_point now, bool countsDown,
                      bool showsHours) {
  using namespace std::chrono;
  // For a 90 s range half a second in, counting down gives ceil(89.5) = 90, "1:30", and counting
  // up gives floor(0.5) = 0, "0:00".
  auto total = duration<double>(end - start).count();
  // Moments outside the range show its nearest end. The inner max keeps the upper bound from
  // falling below 0 when `end` precedes `start`, which std::clamp does not allow.
  auto passed = std::clamp(duration<double>(now - start).count(), 0.0, std::max(total, 0.0));
  auto shown = countsDown ? std::ceil(std::max(total, 0.0) - passed) : std::floor(passed);
  auto seconds = static_cast<long long>(shown);
  char text[48];
  // 3725 seconds read "1:02:05" with hours and "62:05" without; 3599 read "59:59" either way.
  if (showsHours && seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

Image Image::systemName(std::string name) { return Image(make(detail::ImageContent{.systemName = std::move(name)})); }

Image Image::resizable(EdgeInsets capInsets, ResizingMode mode) const {
  // Works on a copy of the content, so the original image keeps its settings, and a second call
  // replaces the first one's instead of nesting. Modifiers return a plain View, so this has to
  // come before them in a chain.
  auto content = std::get<detail::ImageContent>(node()->content);
  content.resizable = true;
  content.capInsets = capInsets;
  content.resizingMode = mode;
  return Image(make(std::move(content)));
}

RoundedRectangle::RoundedRectangle(double cornerRadius, RoundedCornerStyle style)
    : View(make(detail::ShapeContent{Shape{Shape::Kind::roundedRectangle, cornerRadius, style}, std::nullopt})),
      shape_{Shape::Kind::roundedRectangle, cornerRadius, style} {}

View RoundedRectangle::fill(const Color& color) const { return fromNode(make(detail::ShapeContent{shape_, color})); }

View RoundedRectangle::strokeBorder(const Color& color, double lineWidth) const {
  // A negative width becomes 0. With 0.0 as the first argument, std::max also turns NaN into 0.
  return fromNode(make(detail::ShapeContent{shape_, color, std::max(0.0, lineWidth)}));
}

// A default Shape is already a plain rectangle, so no shape member is needed.
Rectangle::Rectangle() : View(make(detail::ShapeContent{Shape{}, std::nullopt})) {}

View Rectangle::fill(const Color& color) const { return fromNode(make(detail::ShapeContent{Shape{}, color})); }

Spacer::Spacer(std::optional<double> minLength) : View(make(detail::SpacerContent{minLength})) {}

VStack::VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> content)
    : View(make(detail::StackContent{
          .axis = Axis::vertical, .horizontal = alignment, .spacing = spacing, .children = std::move(content)})) {}

HStack::HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> content)
    : View(make(detail::StackContent{
          .axis = Axis::horizontal, .vertical = alignment, .spacing = spacing, .children = std::move(content)})) {}

ForEach::ForEach(std::int64_t lower, std::int64_t upper, const std::function<View(std::int64_t)>& content)
    : View([&] {
        // Must precede the reserve, where a negative difference would convert to a huge unsigned
        // size. Equal bounds pass and give no items.
        if (upper < lower) throw std::invalid_argument("ForEach range ends before it starts");
        detail::ForEachContent items;
        items.items.reserve(static_cast<std::size_t>(upper - lower));
        // `content` runs here, once per element in ascending order, and is not kept afterwards:
        // bounds 1 and 4 give items identified as 1, 2 and 3.
        for (auto i = lower; i < upper; ++i) items.items.emplace_back(i, content(i));
        return make(std::move(items));
      }()) {}

Link::Link(std::string destination, View label)
    : View(make(detail::LinkContent{std::move(destination), std::move(label)})) {}

}  // namespace ui
