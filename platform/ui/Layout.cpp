/*
 * Turns a View tree into a tree of LayoutNodes with absolute frames, and can write that tree out
 * as JSON. layout() locks the text engine, build() creates the nodes and hands the environment
 * down by value, and place() then fixes frames from the root inwards. place() asks measure() for
 * sizes, which are cached per node and per proposal, so measuring and placing must offer a child
 * exactly the same size; contentProposal() and distribute() serve both passes for that reason. The
 * finished LayoutState is shared with the returned LayoutTree, whose json() walks the nodes
 * through element() and modifierJSON().
 */
#include "platform/ui/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ISO8601DateFormatter.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/os/Logger.h"
#include "platform/ui/LayoutNode.h"
#include "platform/ui/StringTable.h"

namespace ui {
namespace {

constexpr os::Logger layoutLog("ui");

}  // namespace

namespace {

using namespace detail;
using detail::modifier::AspectRatio;
using detail::modifier::Background;
using detail::modifier::Flexible;
using detail::modifier::Frame;
using detail::modifier::LayoutPriority;
using detail::modifier::Padding;

// Shapes and colours offered no size take this one, as on the phone.
constexpr double defaultShapeSize = 10;

// Multiplies the font size to give a symbol's height: a 20 point font at large gives 20 * 1.29 =
// 25.8. The final return covers a value outside the enumerators.
double imageScaleFactor(ImageScale scale) {
  switch (scale) {
    case ImageScale::small: return 0.78;
    case ImageScale::medium: return 1.0;
    case ImageScale::large: return 1.29;
  }
  return 1.0;
}

// Texts come from scripts and stored states: anything pango or the JSON writer would refuse
// becomes U+FFFD, drawn like any other character.
std::string validUTF8(const std::string& text) {
  std::string withoutNul = text;
  // NUL is a valid code point but GLib rejects it inside a string of given length, so it is
  // replaced first. The three replacement bytes contain no NUL, so the loop ends: "a", NUL, "b"
  // becomes five bytes.
  for (std::size_t at; (at = withoutNul.find('\0')) != std::string::npos;) withoutNul.replace(at, 1, "\xEF\xBF\xBD");
  if (g_utf8_validate(withoutNul.data(), static_cast<gssize>(withoutNul.size()), nullptr)) return withoutNul;
  gchar* valid = g_utf8_make_valid(withoutNul.data(), static_cast<gssize>(withoutNul.size()));
  std::string out(valid);
  // GLib allocated this buffer, so it must be released with g_free, and only after out has copied
  // it.
  g_free(valid);
  return out;
}

// along() and across() let stack code be written once for both axes: for a horizontal stack, along
// is the width and across the height.
double along(Size size, Axis axis) { return axis == Axis::horizontal ? size.width : size.height; }
double across(Size size, Axis axis) { return axis == Axis::horizontal ? size.height : size.width; }

// The inverse of along() and across(): proposal(Axis::vertical, 50, 200) is 200 wide and 50 high.
// An empty optional stays empty and asks for the ideal length.
ProposedSize proposal(Axis axis, std::optional<double> alongLength, std::optional<double> acrossLength) {
  return axis == Axis::horizontal ? ProposedSize{alongLength, acrossLength} : ProposedSize{acrossLength, alongLength};
}

// Subtraction that leaves an unbounded amount unbounded.
double minus(double a, double b) { return std::isinf(a) ? a : a - b; }

// Gives the origin at which a box of this size sits in bounds. Nothing is clamped, so a box larger
// than its bounds overflows: centring 140 in a width of 100 at x 0 gives x = -20.
Point aligned(const Rect& bounds, Size size, Alignment alignment) {
  double x = bounds.origin.x, y = bounds.origin.y;
  switch (alignment.horizontal) {
    case HorizontalAlignment::leading: break;
    case HorizontalAlignment::center: x += (bounds.size.width - size.width) / 2; break;
    case HorizontalAlignment::trailing: x += bounds.size.width - size.width; break;
  }
  switch (alignment.vertical) {
    case VerticalAlignment::top: break;
    case VerticalAlignment::center: y += (bounds.size.height - size.height) / 2; break;
    case VerticalAlignment::bottom: y += bounds.size.height - size.height; break;
  }
  return {x, y};
}

// Does the work of one layout() call on a state it only borrows. The state's fonts must be set
// before construction, because the engine reference is taken from them, and the caller holds the
// engine's mutex throughout.
class Layouter {
 public:
  explicit Layouter(LayoutState& state) : state_(state), engine_(state.fonts->engine()) {}

  LayoutNode* build(const View& view, const Environment& environment);
  Size measure(LayoutNode& node, ProposedSize proposal);
  void place(LayoutNode& node, Point origin, ProposedSize offered);

 private:
  // What a stack decided for its items. Both vectors run parallel to the items in child order, not
  // in the order space was handed out. The proposals are kept because each item must be placed
  // with the offer it was measured with.
  struct Distribution {
    std::vector<ProposedSize> proposals;
    std::vector<Size> sizes;
    Size size;
  };

  LayoutNode::Measured compute(LayoutNode& node, ProposedSize proposal);
  LayoutNode::Measured measureText(LayoutNode& node, ProposedSize proposal);
  Size measureModified(LayoutNode& node, const ModifiedContent& modified, ProposedSize proposal);
  Distribution distribute(std::vector<LayoutNode*>& items, Axis axis, double spacing, ProposedSize offered);
  ProposedSize contentProposal(const Modifier& modifier, LayoutNode& content, ProposedSize proposal);
  void placeStack(LayoutNode& node, Axis axis, double spacing, Alignment alignment, ProposedSize offered);

  void buildText(LayoutNode& node, const TextContent& text);
  void buildImage(LayoutNode& node, const ImageContent& image);
  TextStyle textStyle(const LayoutNode& node) const;

  LayoutState& state_;
  TextEngine& engine_;
};

// The children a stack lays out: a ForEach's items stand in its place, empty views drop out.
void stackItems(LayoutNode& node, std::vector<LayoutNode*>& items) {
  // Recursion flattens a ForEach inside a ForEach as well. A ForEach or empty view wrapped in a
  // modifier is ModifiedContent here, so it counts as a single item and takes up spacing.
  for (LayoutNode* child : node.children) {
    if (child->as<ForEachContent>())
      stackItems(*child, items);
    else if (!child->as<EmptyContent>())
      items.push_back(child);
  }
}

// Priority is a trait of the view: modifiers carry it outwards, the outermost one wins.
double priorityOf(const LayoutNode& node) {
  // Follows children.front(), which build() makes the modified content, and so never looks into a
  // background or overlay. The walk stops at the first priority met from outside; a view without
  // one has priority 0.
  const LayoutNode* current = &node;
  while (auto* modified = current->as<ModifiedContent>()) {
    if (auto* priority = std::get_if<LayoutPriority>(&modified->modifier)) return priority->priority;
    current = current->children.front();
  }
  return 0;
}

// Creates the node before its children, so state_.nodes lists parents ahead of their descendants.
// The reference is still used after recursive calls have appended more nodes, so the container
// must keep references valid when it grows.
LayoutNode* Layouter::build(const View& view, const Environment& environment) {
  LayoutNode& node = state_.nodes.emplace_back();
  // A bare pointer into the view tree, which must outlive the nodes. layout() builds from
  // state->root, the view held by the same state as the nodes.
  node.view = view.node().get();
  node.environment = environment;

  if (auto* modified = node.as<ModifiedContent>()) {
    // A modifier changes only the copy its content sees, while this node keeps the outer
    // environment. Because inner modifiers are applied later on the way down, the font nearest the
    // text wins, the opposite of how layout priority is resolved.
    Environment inner = environment;
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          // Modifiers not named in this chain leave the environment as it was and act later, in
          // measuring, placing or the JSON.
          if constexpr (std::is_same_v<M, modifier::Foreground>)
            inner.foreground = m.color;
          else if constexpr (std::is_same_v<M, modifier::SetFont>)
            inner.font = m.font;
          else if constexpr (std::is_same_v<M, modifier::MultilineTextAlignment>)
            inner.multilineAlignment = m.alignment;
          else if constexpr (std::is_same_v<M, modifier::LineLimit>)
            inner.lineLimit = m.lines;
          else if constexpr (std::is_same_v<M, modifier::Truncation>)
            inner.truncation = m.mode;
          else if constexpr (std::is_same_v<M, modifier::SetImageScale>)
            inner.imageScale = m.scale;
        },
        modified->modifier);
    // The content must be child 0 and a background or overlay child 1: priorityOf(), place() and
    // modifierJSON() find them by these positions.
    node.children.push_back(build(modified->content, inner));
    if (auto* background = std::get_if<Background>(&modified->modifier)) {
      Environment behind = environment;
      // The decoration is not an item of the enclosing stack. Without the reset, a Spacer in it
      // would grow along that stack's axis only instead of in both directions.
      behind.stackAxis.reset();
      node.children.push_back(build(background->content, behind));
    } else if (auto* overlay = std::get_if<modifier::Overlay>(&modified->modifier)) {
      Environment inFront = environment;
      inFront.stackAxis.reset();
      node.children.push_back(build(overlay->content, inFront));
    }
  } else if (auto* stack = node.as<StackContent>()) {
    Environment inner = environment;
    // Spacers read this to know which way to grow. It passes through modifiers unchanged, so a
    // padded Spacer in a horizontal stack still grows sideways.
    inner.stackAxis = stack->axis;
    for (const auto& child : stack->children) node.children.push_back(build(child, inner));
  } else if (auto* forEach = node.as<ForEachContent>()) {
    for (const auto& [id, item] : forEach->items) {
      // Items get the environment of the ForEach itself, including the stack axis, since
      // stackItems() will treat them as direct items of the surrounding stack.
      LayoutNode* child = build(item, environment);
      child->id = id;
      node.children.push_back(child);
    }
  } else if (auto* link = node.as<LinkContent>()) {
    Environment inner = environment;
    // The label is measured by itself, not as a stack item, so a bare Spacer in it grows both
    // ways.
    inner.stackAxis.reset();
    node.children.push_back(build(link->label, inner));
  } else if (auto* text = node.as<TextContent>()) {
    buildText(node, *text);
  } else if (auto* image = node.as<ImageContent>()) {
    buildImage(node, *image);
  }
  return &node;
}

// Settles the string, face and size that measureText() needs, but lays nothing out, because the
// width on offer is not known yet.
void Layouter::buildText(LayoutNode& node, const TextContent& text) {
  switch (text.kind) {
    case TextContent::Kind::verbatim: node.text = text.text; break;
    case TextContent::Kind::localized:
      node.text = StringTable::forBundle(*foundation::Bundle::main())->localizedString(text.text, text.arguments);
      break;
    // A pause time freezes the timer's text at that moment. Running timers use state_.now, read
    // once per layout, so that timers in one tree agree with each other.
    case TextContent::Kind::timer:
      node.text =
          timerText(text.start, text.end, text.pauseTime.value_or(state_.now), text.countsDown, text.showsHours);
      break;
  }
  node.text = validUTF8(node.text);
  Font font = node.environment.font.value_or(Font::body());
  // Only the face's address is kept, so the registry has to outlive the node; LayoutState holds on
  // to it through fonts.
  node.face = &state_.fonts->faceFor(font);
  node.fontSize = font.size();
}

void Layouter::buildImage(LayoutNode& node, const ImageContent& image) {
  node.glyph = FontRegistry::symbol(image.systemName);
  // An unknown symbol does not fail the layout. The node keeps no textBox, so compute() leaves it
  // at the default size even if it is resizable, and the JSON shows a null glyph.
  if (!node.glyph) {
    warnOnce("no symbol named \"" + image.systemName + "\"");
    return;
  }
  node.face = &state_.fonts->face(FontRegistry::symbolFaceName);
  node.fontSize = node.environment.font.value_or(Font::body()).size();
  // Laid out once at a fixed reference size, whatever the font. compute() takes only the
  // proportions from this box and the height from fontSize.
  node.textBox = engine_.layout(foundation::utf8(*node.glyph),
                                TextStyle{.face = node.face, .size = symbolReferenceSize}, std::nullopt);
}

// Reads node.face and node.fontSize, so buildText() must have run. Without a font in the
// environment the body default applies and digits are not monospaced.
TextStyle Layouter::textStyle(const LayoutNode& node) const {
  const auto& environment = node.environment;
  return TextStyle{.face = node.face,
                   .size = node.fontSize,
                   .monospacedDigits = environment.font && environment.font->hasMonospacedDigits(),
                   .lineLimit = environment.lineLimit,
                   .truncation = environment.truncation,
                   .alignment = environment.multilineAlignment};
}

// Answers from the cache when the same proposal was seen before. A stack with an offered length
// measures an item up to three times, so without the cache one measurement of five nested stacks
// could reach the innermost items 3^5 = 243 times. It also keeps the text box that place() picks
// up afterwards.
Size Layouter::measure(LayoutNode& node, ProposedSize proposal) {
  for (const auto& entry : node.measured)
    if (entry.proposal == proposal) return entry.size;
  auto entry = compute(node, proposal);
  entry.proposal = proposal;
  node.measured.push_back(entry);
  return entry.size;
}

LayoutNode::Measured Layouter::measureText(LayoutNode& node, ProposedSize proposal) {
  // The unbroken text serves every width it fits in; only narrower offers are laid out anew.
  if (!node.naturalText) node.naturalText = engine_.layout(node.text, textStyle(node), std::nullopt);
  const auto& natural = node.naturalText;
  std::optional<double> width = proposal.width;
  // Offers computed back from a measured size may come out a hair short of it.
  constexpr double slack = 1e-3;
  // Unset height means no limit. A height below the natural one forces a new layout even when the
  // width is ample, because lines may have to be dropped.
  const bool fitsHeight = !proposal.height || *proposal.height + slack >= natural->size.height;
  // Text does not stretch: a natural size of 120 by 20 offered 200 by 50 stays 120 by 20. With the
  // slack, an offer of 120 still fits a text measured at 120.0004 and does not wrap it.
  if ((!width || *width + slack >= natural->size.width) && fitsHeight) return {proposal, natural->size, natural};
  // Here only the height is too small. Dropping the width keeps a line that fits from being broken
  // by a rounding difference.
  if (width && *width + slack >= natural->size.width) width.reset();
  auto box = engine_.layout(node.text, textStyle(node), width, proposal.height);
  return {proposal, box->size, box};
}

// Works out a size for a proposal not yet in the cache; call measure() instead, so the result is
// stored. Content that matches no branch, such as an empty view, keeps the default Size.
LayoutNode::Measured Layouter::compute(LayoutNode& node, ProposedSize proposal) {
  if (node.as<TextContent>()) return measureText(node, proposal);

  Size size;
  if (auto* image = node.as<ImageContent>()) {
    if (node.textBox) {
      const Size glyph = node.textBox->size;
      // The height follows the font and the width follows the glyph's proportions. A 20 point font
      // at large with a 30 by 40 glyph box gives 25.8 high and 25.8 * 30 / 40 = 19.35 wide. The
      // zero check avoids dividing by an empty box.
      double height = node.fontSize * imageScaleFactor(node.environment.imageScale);
      Size ideal{glyph.height > 0 ? height * glyph.width / glyph.height : 0, height};
      size =
          image->resizable ? Size{proposal.width.value_or(ideal.width), proposal.height.value_or(ideal.height)} : ideal;
    }
  } else if (node.as<ShapeContent>() || node.as<ColorContent>()) {
    // Shapes and colours accept whatever is offered, infinity included. That is how distribute()
    // finds them fully flexible and serves them last within their priority.
    size = {proposal.width.value_or(defaultShapeSize), proposal.height.value_or(defaultShapeSize)};
  } else if (auto* spacer = node.as<SpacerContent>()) {
    double minimum = spacer->minLength.value_or(defaultStackSpacing);
    // An offer below the minimum, or none, yields the minimum: with minLength 20, an offer of 5
    // gives 20 and an offer of 80 gives 80.
    auto grow = [&](std::optional<double> offered) { return std::max(minimum, offered.value_or(minimum)); };
    // In a stack the length across the axis is 0, so a Spacer never makes the stack thicker.
    if (node.environment.stackAxis == Axis::horizontal)
      size = {grow(proposal.width), 0};
    else if (node.environment.stackAxis == Axis::vertical)
      size = {0, grow(proposal.height)};
    else
      size = {grow(proposal.width), grow(proposal.height)};
  } else if (auto* stack = node.as<StackContent>()) {
    std::vector<LayoutNode*> items;
    stackItems(node, items);
    // Only the total is needed here. placeStack() runs distribute() again with the same arguments
    // and finds the item sizes in the cache.
    size = distribute(items, stack->axis, stack->spacing.value_or(defaultStackSpacing), proposal).size;
  } else if (node.as<ForEachContent>()) {
    // Outside a stack, its items stack vertically.
    std::vector<LayoutNode*> items;
    stackItems(node, items);
    size = distribute(items, Axis::vertical, defaultStackSpacing, proposal).size;
  } else if (node.as<LinkContent>()) {
    size = measure(*node.children.front(), proposal);
  } else if (auto* modified = node.as<ModifiedContent>()) {
    size = measureModified(node, *modified, proposal);
  }
  return {proposal, size, nullptr};
}

// Translates the offer made to a modified view into the offer its content receives.
// measureModified() and place() both call it, and they must get the same answer, or the content
// would be placed at a size other than the one its parent was sized for.
ProposedSize Layouter::contentProposal(const Modifier& modifier, LayoutNode& content, ProposedSize proposal) {
  if (auto* padding = std::get_if<Padding>(&modifier)) {
    auto inset = [](std::optional<double> length, double by) -> std::optional<double> {
      if (!length) return std::nullopt;
      // Insets larger than the offer leave 0, not a negative length: 10 less 8 + 8 becomes 0. An
      // infinite offer stays infinite, and negative insets enlarge it.
      return std::max(0.0, minus(*length, by));
    };
    return {inset(proposal.width, padding->insets.leading + padding->insets.trailing),
            inset(proposal.height, padding->insets.top + padding->insets.bottom)};
  }
  if (auto* frame = std::get_if<Frame>(&modifier)) {
    // A fixed length replaces the offer on its axis; an axis without one passes the offer through.
    return {frame->frame.width ? frame->frame.width : proposal.width,
            frame->frame.height ? frame->frame.height : proposal.height};
  }
  if (auto* flexible = std::get_if<Flexible>(&modifier)) {
    auto clamp = [](std::optional<double> length, std::optional<double> minimum, std::optional<double> ideal,
                    std::optional<double> maximum) -> std::optional<double> {
      // With no offer the content is asked for the ideal length, which may itself be unset.
      // Otherwise the offer is clamped, the maximum last so that it wins if the bounds cross: 50
      // to 200 turns an offer of 300 into 200.
      if (!length) return ideal;
      double value = *length;
      if (minimum) value = std::max(value, *minimum);
      if (maximum) value = std::min(value, *maximum);
      return value;
    };
    const auto& f = flexible->frame;
    return {clamp(proposal.width, f.minWidth, f.idealWidth, f.maxWidth),
            clamp(proposal.height, f.minHeight, f.idealHeight, f.maxHeight)};
  }
  if (auto* aspect = std::get_if<AspectRatio>(&modifier)) {
    double ratio = 1;
    if (aspect->ratio) {
      ratio = *aspect->ratio;
    } else {
      // Without an explicit ratio the content's ideal size supplies it: 40 by 20 gives 2. Content
      // with an empty side keeps the ratio 1, which avoids dividing by zero.
      Size ideal = measure(content, {});
      if (ideal.width > 0 && ideal.height > 0) ratio = ideal.width / ideal.height;
    }
    // An infinite side cannot be fitted to a ratio, so it counts as unset and the other side
    // decides. Offered infinity by 50 at ratio 2, the content gets 100 by 50.
    auto bounded = [](std::optional<double> length) {
      return length && std::isfinite(*length) ? length : std::nullopt;
    };
    auto width = bounded(proposal.width), height = bounded(proposal.height);
    if (width && height) {
      // At ratio 2, an offer of 300 by 100 is wider than needed. Fit then goes by the height and
      // gives 200 by 100; fill goes by the width and gives 300 by 150. The tiny lower limit keeps
      // a zero height from dividing by zero.
      bool wider = *width / std::max(*height, 1e-12) > ratio;
      bool byHeight = aspect->mode == ContentMode::fit ? wider : !wider;
      return byHeight ? ProposedSize{*height * ratio, *height} : ProposedSize{*width, *width / ratio};
    }
    if (width) return {*width, *width / ratio};
    if (height) return {*height * ratio, *height};
    // With no finite side at all, the ideal width is kept and the height derived from it.
    Size ideal = measure(content, {});
    return {ideal.width, ideal.width / ratio};
  }
  return proposal;
}

// Measures the content with its translated offer, then derives the modified view's own size from
// the result. Modifiers that do not affect size fall through to the end and report the content's
// size.
Size Layouter::measureModified(LayoutNode& node, const ModifiedContent& modified, ProposedSize proposal) {
  LayoutNode& content = *node.children.front();
  ProposedSize inner = contentProposal(modified.modifier, content, proposal);
  Size size = measure(content, inner);

  if (auto* padding = std::get_if<Padding>(&modified.modifier)) {
    const auto& insets = padding->insets;
    // Negative insets may exceed the content, so the result is held at 0.
    return {std::max(0.0, size.width + insets.leading + insets.trailing),
            std::max(0.0, size.height + insets.top + insets.bottom)};
  }
  // A fixed length holds even when the content is larger. The content then overflows, and place()
  // positions it by the frame's alignment.
  if (auto* frame = std::get_if<Frame>(&modified.modifier))
    return {frame->frame.width.value_or(size.width), frame->frame.height.value_or(size.height)};
  if (auto* flexible = std::get_if<Flexible>(&modified.modifier)) {
    const auto& f = flexible->frame;
    // The clamped offer is the content's proposal from contentProposal(), which has a value
    // whenever the original offer has one, so dereferencing it below is valid.
    auto resolve = [](double chosen, std::optional<double> offered, std::optional<double> clampedOffer,
                      std::optional<double> minimum, std::optional<double> maximum) {
      // With nothing offered, the frame wraps its content and merely keeps that size within the
      // bounds.
      if (!offered) {
        if (minimum) chosen = std::max(chosen, *minimum);
        if (maximum) chosen = std::min(chosen, *maximum);
        return chosen;
      }
      // Between its bounds, a flexible frame takes what it is offered rather than what its
      // content chose.
      if (minimum) chosen = std::max(*minimum, std::min(chosen, *clampedOffer));
      // With content 120 wide and only a maximum of 200, an offer of 300 grows the frame to 200,
      // while an offer of 80 leaves it at 120. With only a minimum of 50, an offer of 300 keeps
      // 120, while an offer of 80 shrinks it to 80. An axis with neither bound keeps the content's
      // length.
      if (maximum) chosen = std::min(*maximum, std::max(chosen, *clampedOffer));
      return chosen;
    };
    return {resolve(size.width, proposal.width, inner.width, f.minWidth, f.maxWidth),
            resolve(size.height, proposal.height, inner.height, f.minHeight, f.maxHeight)};
  }
  return size;
}

// Shares a stack's length among its items, higher priorities first and the least flexible first
// within a priority, so rigid items take what they need and flexible ones absorb the rest. With
// 110 offered, spacing 10, a rigid item of 30 and a shape, 100 remains: the rigid item is offered
// 50 and takes 30, then the shape is offered 70.
Layouter::Distribution Layouter::distribute(std::vector<LayoutNode*>& items, Axis axis, double spacing,
                                            ProposedSize offered) {
  Distribution result;
  const std::size_t count = items.size();
  result.proposals.resize(count);
  result.sizes.resize(count);
  // Must come before the spacing is computed: count is unsigned, so count - 1 would wrap to a huge
  // number.
  if (count == 0) return result;

  const double totalSpacing = spacing * static_cast<double>(count - 1);
  auto alongOffer = axis == Axis::horizontal ? offered.width : offered.height;
  auto acrossOffer = axis == Axis::horizontal ? offered.height : offered.width;

  // With no length to share out, each item gets its ideal length, and neither priority nor
  // flexibility plays a part.
  if (!alongOffer) {
    for (std::size_t i = 0; i < count; ++i) {
      result.proposals[i] = proposal(axis, std::nullopt, acrossOffer);
      result.sizes[i] = measure(*items[i], result.proposals[i]);
    }
  } else {
    std::vector<double> minimum(count), flexibility(count), priority(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Offering 0 and then infinity reveals the range of lengths an item will accept. The offer
      // across the axis is the real one, since it can change the length, as with an aspect ratio.
      minimum[i] = along(measure(*items[i], proposal(axis, 0.0, acrossOffer)), axis);
      double maximum = along(measure(*items[i], proposal(axis, infinity, acrossOffer)), axis);
      // Infinity is set directly because an infinite minimum would make the difference NaN, and
      // the sort below cannot order NaN.
      flexibility[i] = std::isinf(maximum) ? infinity : maximum - minimum[i];
      priority[i] = priorityOf(*items[i]);
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so items with equal priority and flexibility are served in child order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (priority[a] != priority[b]) return priority[a] > priority[b];
      return flexibility[a] < flexibility[b];
    });

    double remaining = minus(*alongOffer, totalSpacing);
    // One round for each run of equal priority. remaining carries what earlier rounds left over.
    for (std::size_t start = 0; start < count;) {
      std::size_t end = start;
      while (end < count && priority[order[end]] == priority[order[start]]) ++end;
      // Lower priorities keep at least their minimum.
      double reserved = 0;
      // With 100 remaining and a lower-priority item whose minimum is 20, the current group
      // divides only 80.
      for (std::size_t j = end; j < count; ++j) reserved += minimum[order[j]];
      double available = minus(remaining, reserved);
      for (std::size_t j = start; j < end; ++j) {
        std::size_t i = order[j];
        // Recomputed for each item, so space a rigid item does not use passes to those after it.
        // The divisor is at least 1, and the offer stays at 0 when minimums or oversized items
        // have used up the space.
        double share = std::max(0.0, available) / static_cast<double>(end - j);
        result.proposals[i] = proposal(axis, share, acrossOffer);
        result.sizes[i] = measure(*items[i], result.proposals[i]);
        available = minus(available, along(result.sizes[i], axis));
        // Subtracts the length actually taken, not the share. reserved is left out here because
        // the next round works out its own.
        remaining = minus(remaining, along(result.sizes[i], axis));
      }
      start = end;
    }
  }

  // The total is what the items really took, so a stack can come out longer or shorter than its
  // offer. Its thickness is that of its thickest item.
  double length = totalSpacing, thickness = 0;
  for (const Size& size : result.sizes) {
    length += along(size, axis);
    thickness = std::max(thickness, across(size, axis));
  }
  result.size = axis == Axis::horizontal ? Size{length, thickness} : Size{thickness, length};
  return result;
}

// Needs node.frame already set, as place() does first. It repeats the distribution that gave the
// stack its size, then puts the items one after another.
void Layouter::placeStack(LayoutNode& node, Axis axis, double spacing, Alignment alignment, ProposedSize offered) {
  std::vector<LayoutNode*> items;
  stackItems(node, items);
  Distribution distribution = distribute(items, axis, spacing, offered);
  double cursor = axis == Axis::horizontal ? node.frame.origin.x : node.frame.origin.y;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Size size = distribution.sizes[i];
    // Alignment matters only across the axis; the coordinate along it is overwritten by the cursor
    // on the next line.
    Point origin = aligned(node.frame, size, alignment);
    (axis == Axis::horizontal ? origin.x : origin.y) = cursor;
    place(*items[i], origin, distribution.proposals[i]);
    // Moves past the item and one gap. The gap added after the last item is not used.
    cursor += along(size, axis) + spacing;
  }
  // A ForEach has no box of its own; it spans its items.
  std::function<void(LayoutNode&, Point)> spanItems = [&](LayoutNode& parent, Point start) {
    for (LayoutNode* child : parent.children) {
      if (!child->as<ForEachContent>()) continue;
      // Inner ForEach nodes get their frames first, because the union below reads the frames of
      // this node's children.
      spanItems(*child, start);
      // With no items the union would keep its infinite starting values, so an empty ForEach gets
      // an empty box at the start point.
      if (child->children.empty()) {
        child->frame = {start, {}};
        continue;
      }
      // Starting from the opposite infinities lets the first item set the four edges. Items from x
      // 10 to 40 and from 50 to 90 span x 10 and width 80.
      double minX = infinity, minY = infinity, maxX = -infinity, maxY = -infinity;
      for (LayoutNode* item : child->children) {
        minX = std::min(minX, item->frame.minX()), minY = std::min(minY, item->frame.minY());
        maxX = std::max(maxX, item->frame.maxX()), maxY = std::max(maxY, item->frame.maxY());
      }
      child->frame = {{minX, minY}, {maxX - minX, maxY - minY}};
    }
  };
  spanItems(node, node.frame.origin);
}

// Fixes the frame of a node and its descendants. Origins are absolute, in the root's coordinates,
// and offered must be the proposal that the parent used for measuring.
void Layouter::place(LayoutNode& node, Point origin, ProposedSize offered) {
  Size size = measure(node, offered);
  node.frame = {origin, size};

  if (node.as<TextContent>()) {
    // A text may have been measured at several widths. This keeps the box for the final offer,
    // which the measure() call above has guaranteed to be in the cache.
    for (const auto& entry : node.measured)
      if (entry.proposal == offered) node.textBox = entry.textBox;
  } else if (auto* stack = node.as<StackContent>()) {
    // Only the alignment across the axis has an effect; the other half merely fills the pair.
    Alignment alignment = stack->axis == Axis::horizontal ? Alignment{HorizontalAlignment::leading, stack->vertical}
                                                          : Alignment{stack->horizontal, VerticalAlignment::top};
    placeStack(node, stack->axis, stack->spacing.value_or(defaultStackSpacing), alignment, offered);
  } else if (node.as<ForEachContent>()) {
    // Axis and spacing must match the ForEach branch in compute(), or the items would not fill the
    // measured frame.
    placeStack(node, Axis::vertical, defaultStackSpacing, Alignment::top, offered);
  } else if (node.as<LinkContent>()) {
    place(*node.children.front(), origin, offered);
  } else if (auto* modified = node.as<ModifiedContent>()) {
    LayoutNode& content = *node.children.front();
    ProposedSize inner = contentProposal(modified->modifier, content, offered);
    Size contentSize = measure(content, inner);
    if (auto* padding = std::get_if<Padding>(&modified->modifier)) {
      // The content moves in by the leading and top insets: a node at x 20 with a leading inset of
      // 8 puts it at x 28. The trailing and bottom insets count only towards the size.
      place(content, {origin.x + padding->insets.leading, origin.y + padding->insets.top}, inner);
    } else if (auto* frame = std::get_if<Frame>(&modified->modifier)) {
      place(content, aligned(node.frame, contentSize, frame->frame.alignment), inner);
    } else if (auto* flexible = std::get_if<Flexible>(&modified->modifier)) {
      place(content, aligned(node.frame, contentSize, flexible->frame.alignment), inner);
    } else if (std::get_if<AspectRatio>(&modified->modifier)) {
      // The node took its content's size, so centring leaves the origin where it is.
      place(content, aligned(node.frame, contentSize, Alignment::center), inner);
    } else {
      place(content, origin, inner);
    }
    if (auto* background = std::get_if<Background>(&modified->modifier)) {
      LayoutNode& behind = *node.children[1];
      // The decoration is offered the view's final size and has no influence on it. If it chooses
      // a different size, the alignment decides where it sits or overflows.
      ProposedSize exact{size.width, size.height};
      place(behind, aligned(node.frame, measure(behind, exact), background->alignment), exact);
    } else if (auto* overlay = std::get_if<modifier::Overlay>(&modified->modifier)) {
      LayoutNode& inFront = *node.children[1];
      ProposedSize exact{size.width, size.height};
      place(inFront, aligned(node.frame, measure(inFront, exact), overlay->alignment), exact);
    }
  }
}

// ---- JSON ----

foundation::Value number(double value) {
  // JSON numbers cannot express infinity, so it is written as a word.
  if (value == infinity) return "infinity";
  if (value == -infinity) return "-infinity";
  // Has to be tested before the rounding, where multiplying by 1000 would overflow to infinity.
  if (value == greatestFiniteMagnitude) return "greatestFiniteMagnitude";
  // Keeps three decimals, so 33.33333 is written as 33.333 and tiny floating point differences do
  // not show in the output.
  double rounded = std::round(value * 1000) / 1000;
  if (rounded == 0) rounded = 0;  // no "-0"
  // Whole values are written as integers, 40 and not 40.0. The limit keeps the conversion to a
  // 64-bit integer in range.
  if (rounded == std::trunc(rounded) && std::abs(rounded) < 1e15) return static_cast<std::int64_t>(rounded);
  return rounded;
}

// Writes null for an unset value, so the key is still present in the output.
foundation::Value optionalNumber(const std::optional<double>& value) {
  return value ? number(*value) : foundation::Value(nullptr);
}

foundation::Value rect(const Rect& r) {
  return {{"x", number(r.origin.x)},
          {"y", number(r.origin.y)},
          {"width", number(r.size.width)},
          {"height", number(r.size.height)}};
}

const char* name(HorizontalAlignment a) {
  return a == HorizontalAlignment::leading ? "leading" : a == HorizontalAlignment::center ? "center" : "trailing";
}
const char* name(VerticalAlignment a) {
  return a == VerticalAlignment::top ? "top" : a == VerticalAlignment::center ? "center" : "bottom";
}
// Joins the two halves into one name and drops a centred half: bottom with trailing gives
// "bottomTrailing", top with center gives "top", and center with center gives "center".
std::string name(Alignment a) {
  if (a.vertical == VerticalAlignment::center) return name(a.horizontal);
  if (a.horizontal == HorizontalAlignment::center) return name(a.vertical);
  std::string horizontal = name(a.horizontal);
  horizontal[0] = static_cast<char>(std::toupper(horizontal[0]));
  return name(a.vertical) + horizontal;
}
const char* name(TextAlignment a) {
  return a == TextAlignment::leading ? "leading" : a == TextAlignment::center ? "center" : "trailing";
}
const char* name(TruncationMode m) {
  return m == TruncationMode::head ? "head" : m == TruncationMode::middle ? "middle" : "tail";
}
const char* name(ImageScale s) {
  return s == ImageScale::small ? "small" : s == ImageScale::medium ? "medium" : "large";
}
const char* name(RoundedCornerStyle s) { return s == RoundedCornerStyle::continuous ? "continuous" : "circular"; }
const char* name(ButtonStyle s) {
  return s == ButtonStyle::plain ? "plain" : s == ButtonStyle::borderless ? "borderless" : "automatic";
}

// The list follows the fixed order of the table below, so equal sets give equal output.
foundation::Value edges(EdgeSet set) {
  foundation::Value list = foundation::Value::array();
  const std::pair<Edge, const char*> names[] = {
      {Edge::top, "top"}, {Edge::leading, "leading"}, {Edge::bottom, "bottom"}, {Edge::trailing, "trailing"}};
  for (auto [edge, label] : names)
    if (set.contains(edge)) list.push_back(label);
  return list;
}

foundation::Value color(const std::optional<Color>& c) { return c ? foundation::Value(c->name()) : nullptr; }

foundation::Value shape(const Shape& s) {
  switch (s.kind) {
    case Shape::Kind::rectangle: return {{"type", "Rectangle"}};
    case Shape::Kind::capsule: return {{"type", "Capsule"}};
    case Shape::Kind::roundedRectangle:
      return {{"type", "RoundedRectangle"}, {"cornerRadius", number(s.cornerRadius)}, {"style", name(s.style)}};
  }
  return nullptr;
}

// Prefers the name of the face really in use. Without one, a custom font shows the name it was
// asked for, and other fonts show none. Text style and weight are written only for fonts that are
// not custom.
foundation::Value font(const Font& f, const FontFace* face) {
  foundation::Value out = foundation::Value::object();
  if (face)
    out["name"] = face->name;
  else if (f.isCustom())
    out["name"] = f.faceName();
  out["size"] = number(f.size());
  if (!f.isCustom()) {
    if (f.textStyle()) out["textStyle"] = ui::name(*f.textStyle());
    out["weight"] = ui::name(f.fontWeight());
  }
  if (f.hasMonospacedDigits()) out["monospacedDigit"] = true;
  return out;
}

std::string iso8601(std::chrono::system_clock::time_point t) {
  return foundation::ISO8601DateFormatter{.withFractionalSeconds = true}.string(t);
}

// Declared ahead because the two functions call each other: a background or overlay holds a whole
// element, which may have modifiers of its own.
foundation::Value element(const LayoutNode& outer, const FontRegistry& fonts);

// Describes one modifier together with the frame of its node. The node must hold ModifiedContent,
// since the result of as() is dereferenced unchecked. A modifier that matches no branch yields
// only its frame.
foundation::Value modifierJSON(const LayoutNode& node, const FontRegistry& fonts) {
  const auto& modified = *node.as<ModifiedContent>();
  foundation::Value out = foundation::Value::object();
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Padding>) {
          out["modifier"] = "padding";
          out["insets"] = {{"top", number(m.insets.top)},
                           {"leading", number(m.insets.leading)},
                           {"bottom", number(m.insets.bottom)},
                           {"trailing", number(m.insets.trailing)}};
        } else if constexpr (std::is_same_v<M, Frame>) {
          out["modifier"] = "frame";
          if (m.frame.width) out["width"] = number(*m.frame.width);
          if (m.frame.height) out["height"] = number(*m.frame.height);
          out["alignment"] = name(m.frame.alignment);
        } else if constexpr (std::is_same_v<M, Flexible>) {
          out["modifier"] = "frame";
          const auto& f = m.frame;
          const std::pair<const char*, std::optional<double>> bounds[] = {
              {"minWidth", f.minWidth},   {"idealWidth", f.idealWidth},   {"maxWidth", f.maxWidth},
              {"minHeight", f.minHeight}, {"idealHeight", f.idealHeight}, {"maxHeight", f.maxHeight}};
          // Bounds that were not set are left out, so a flexible frame lists only those in force.
          for (const auto& [key, value] : bounds)
            if (value) out[key] = number(*value);
          out["alignment"] = name(f.alignment);
        } else if constexpr (std::is_same_v<M, Background>) {
          out["modifier"] = "background";
          out["alignment"] = name(m.alignment);
          if (m.ignoresSafeAreaEdges) out["ignoresSafeAreaEdges"] = edges(*m.ignoresSafeAreaEdges);
          out["content"] = element(*node.children[1], fonts);
        } else if constexpr (std::is_same_v<M, modifier::Overlay>) {
          out["modifier"] = "overlay";
          out["alignment"] = name(m.alignment);
          out["content"] = element(*node.children[1], fonts);
        } else if constexpr (std::is_same_v<M, modifier::Foreground>) {
          out["modifier"] = m.style ? "foregroundStyle" : "foregroundColor";
          out["color"] = m.color.name();
        } else if constexpr (std::is_same_v<M, modifier::SetFont>) {
          out["modifier"] = "font";
          const FontFace* face = nullptr;
          // build() looks up faces only for texts, so a font set on other content, or overridden
          // further in, may be looked up here for the first time. A failure then costs only the
          // face name, not the whole document.
          try {
            face = &fonts.faceFor(m.font);
          } catch (const FontError&) {
          }
          out["font"] = font(m.font, face);
        } else if constexpr (std::is_same_v<M, modifier::MultilineTextAlignment>) {
          out["modifier"] = "multilineTextAlignment";
          out["alignment"] = name(m.alignment);
        } else if constexpr (std::is_same_v<M, modifier::LineLimit>) {
          out["modifier"] = "lineLimit";
          // Null stands for no limit on the number of lines.
          out["lines"] = m.lines ? foundation::Value(*m.lines) : nullptr;
        } else if constexpr (std::is_same_v<M, modifier::Truncation>) {
          out["modifier"] = "truncationMode";
          out["mode"] = name(m.mode);
        } else if constexpr (std::is_same_v<M, modifier::SetImageScale>) {
          out["modifier"] = "imageScale";
          out["scale"] = name(m.scale);
        } else if constexpr (std::is_same_v<M, modifier::ClipShape>) {
          out["modifier"] = "clipShape";
          out["shape"] = shape(m.shape);
        } else if constexpr (std::is_same_v<M, LayoutPriority>) {
          out["modifier"] = "layoutPriority";
          out["priority"] = number(m.priority);
        } else if constexpr (std::is_same_v<M, AspectRatio>) {
          out["modifier"] = "aspectRatio";
          out["ratio"] = optionalNumber(m.ratio);
          out["contentMode"] = m.mode == ContentMode::fit ? "fit" : "fill";
        } else if constexpr (std::is_same_v<M, modifier::SetButtonStyle>) {
          out["modifier"] = "buttonStyle";
          out["style"] = name(m.style);
        } else if constexpr (std::is_same_v<M, modifier::ActivityBackgroundTint>) {
          out["modifier"] = "activityBackgroundTint";
          out["color"] = color(m.color);
        } else if constexpr (std::is_same_v<M, modifier::ActivitySystemActionForegroundColor>) {
          out["modifier"] = "activitySystemActionForegroundColor";
          out["color"] = color(m.color);
        }
      },
      modified.modifier);
  out["frame"] = rect(node.frame);
  return out;
}

// Folds a chain of modifier nodes and the content inside it into one JSON object, with the
// modifiers as a list beside the content's own values.
foundation::Value element(const LayoutNode& outer, const FontRegistry& fonts) {
  foundation::Value modifiers = foundation::Value::array();
  const LayoutNode* node = &outer;
  while (node->as<ModifiedContent>()) {
    modifiers.push_back(modifierJSON(*node, fonts));
    node = node->children.front();
  }
  // The walk went from the outside in. Reversed, the list reads in the order the modifiers were
  // applied: a text padded and then given a background lists padding first.
  std::reverse(modifiers.begin(), modifiers.end());

  foundation::Value out = foundation::Value::object();
  auto type = [&](const char* t) { out["type"] = t; };
  foundation::Value children = foundation::Value::array();
  // Taken from the innermost node, so the values written are those in effect after the surrounding
  // modifiers.
  const auto& environment = node->environment;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, EmptyContent>) {
          type("EmptyView");
        } else if constexpr (std::is_same_v<C, TextContent>) {
          type("Text");
          out["text"] = node->text;
          if (c.kind == TextContent::Kind::localized) {
            out["key"] = c.text;
            out["arguments"] = c.arguments;
          } else if (c.kind == TextContent::Kind::verbatim) {
            out["verbatim"] = true;
          } else {
            out["timer"] = {{"start", iso8601(c.start)},
                            {"end", iso8601(c.end)},
                            {"pauseTime", c.pauseTime ? foundation::Value(iso8601(*c.pauseTime)) : nullptr},
                            {"countsDown", c.countsDown},
                            {"showsHours", c.showsHours}};
          }
          out["font"] = font(environment.font.value_or(Font::body()), node->face);
          out["foregroundColor"] = environment.foreground ? environment.foreground->name() : "primary";
          out["multilineTextAlignment"] = name(environment.multilineAlignment);
          out["lineLimit"] = environment.lineLimit ? foundation::Value(*environment.lineLimit) : nullptr;
          out["truncationMode"] = name(environment.truncation);
          // Line count and truncation come from the box that place() chose; a text that was not
          // placed reports 0 and false.
          out["lineCount"] = node->textBox ? node->textBox->lineCount : 0;
          out["truncated"] = node->textBox && node->textBox->truncated;
        } else if constexpr (std::is_same_v<C, ImageContent>) {
          type("Image");
          out["systemName"] = c.systemName;
          if (node->glyph) {
            char glyph[16];
            std::snprintf(glyph, sizeof glyph, "U+%04X", static_cast<unsigned>(*node->glyph));
            out["glyph"] = glyph;
          } else {
            out["glyph"] = nullptr;
          }
          out["resizable"] = c.resizable;
          out["foregroundColor"] = environment.foreground ? environment.foreground->name() : "primary";
          out["imageScale"] = name(environment.imageScale);
        } else if constexpr (std::is_same_v<C, ShapeContent>) {
          out.update(shape(c.shape));
          // A shape's own fill comes first, then the inherited foreground colour, then "primary".
          auto fill = c.fill ? c.fill : environment.foreground;
          out[c.borderWidth ? "strokeBorder" : "fill"] = fill ? fill->name() : "primary";
          if (c.borderWidth) out["lineWidth"] = number(*c.borderWidth);
        } else if constexpr (std::is_same_v<C, ColorContent>) {
          type("Color");
          out["color"] = c.color.name();
        } else if constexpr (std::is_same_v<C, SpacerContent>) {
          type("Spacer");
          out["minLength"] = optionalNumber(c.minLength);
        } else if constexpr (std::is_same_v<C, StackContent>) {
          type(c.axis == Axis::horizontal ? "HStack" : "VStack");
          out["alignment"] = c.axis == Axis::horizontal ? name(c.vertical) : name(c.horizontal);
          out["spacing"] = number(c.spacing.value_or(defaultStackSpacing));
        } else if constexpr (std::is_same_v<C, ForEachContent>) {
          type("ForEach");
        } else if constexpr (std::is_same_v<C, LinkContent>) {
          type("Link");
          out["destination"] = c.destination;
        }
      },
      node->view->content);
  // The object is rebuilt so that type and id are inserted ahead of the other keys, an order that
  // shows only where Value keeps insertion order.
  if (outer.id) {
    // The identity belongs to the item as the ForEach made it, modifiers and all.
    foundation::Value withId = {{"type", out["type"]}, {"id", *outer.id}};
    for (auto& [key, value] : out.items())
      if (key != "type") withId[key] = value;
    out = std::move(withId);
  }
  // This is the content's own frame; each entry in modifiers carries the frame of its layer. A
  // padded text therefore shows the text's box here and the larger box in the list.
  out["frame"] = rect(node->frame);
  if (!modifiers.empty()) out["modifiers"] = std::move(modifiers);
  if (!node->as<ModifiedContent>() && !node->children.empty()) {
    // Walks the real children, not the result of stackItems(), so a ForEach appears as an element
    // with its items nested and empty views are listed too.
    for (const LayoutNode* child : node->children) children.push_back(element(*child, fonts));
    out["children"] = std::move(children);
  }
  return out;
}

}  // namespace

// Logs a message the first time it is given and ignores repeats for the rest of the process, so a
// missing symbol does not fill the log at each layout. The texts are compared whole and kept for
// good.
void detail::warnOnce(const std::string& message) {
  static std::mutex mutex;
  // Deliberately not deleted, so a call during program exit still finds a live set.
  static auto* said = new std::set<std::string>;
  std::lock_guard lock(mutex);
  if (said->insert(message).second) layoutLog.warning(message);
}

// Clears the nodes by hand because their text boxes belong to the engine's work and must be
// released under its mutex. Left to the members' own destruction, they would go after the lock had
// been released. Without fonts there is no engine to lock.
detail::LayoutState::~LayoutState() {
  if (!fonts) return;
  std::lock_guard lock(fonts->engine().mutex());
  nodes.clear();
}

// Runs the whole layout under the engine's mutex and returns a tree that owns the state.
LayoutTree layout(const View& view, ProposedSize proposal, const LayoutOptions& options) {
  auto state = std::make_shared<LayoutState>();
  state->root = view;
  state->fonts = options.fonts ? options.fonts : FontRegistry::shared();
  state->colorScheme = options.colorScheme;
  // Read a single time, so that the whole tree is laid out for one moment. Passing options.now
  // makes timer texts repeatable.
  state->now = options.now ? *options.now : dispatch::Clock::current()->now();

  // Declared after state so that it is released first. If build() or place() throws, ~LayoutState
  // then locks the same mutex, which would still be held with the opposite order.
  std::lock_guard lock(state->fonts->engine().mutex());
  Layouter layouter(*state);
  state->rootNode = layouter.build(state->root, {});
  // The root has nowhere to grow: unbounded offers become its ideal size.
  auto bounded = [](std::optional<double> length) { return length && std::isfinite(*length) ? length : std::nullopt; };
  // place() measures as it goes, so no separate measuring pass is needed. The root's origin is the
  // zero point of the coordinates.
  layouter.place(*state->rootNode, {}, {bounded(proposal.width), bounded(proposal.height)});
  return LayoutTree(std::move(state));
}

Size LayoutTree::size() const { return state_->rootNode->frame.size; }

ColorScheme LayoutTree::colorScheme() const { return state_->colorScheme; }

// Nodes are stored parents first, so the outermost tint on a branch is found before those inside
// it. The first one found ends the search.
std::optional<Color> LayoutTree::activityBackgroundTint() const {
  for (const auto& node : state_->nodes)
    if (auto* modified = node.as<ModifiedContent>())
      if (auto* tint = std::get_if<modifier::ActivityBackgroundTint>(&modified->modifier)) return tint->color;
  return std::nullopt;
}

// Builds the document afresh from the finished frames. The registry is passed along to name the
// faces of font modifiers.
foundation::Value LayoutTree::json() const { return element(*state_->rootNode, *state_->fonts); }

}  // namespace ui
