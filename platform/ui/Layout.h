#pragma once
// The layout pass, in the phone's manner: a parent proposes a size, the child chooses its own,
// and the parent places it. Stacks offer space to their children by layout priority (higher
// first) and, among equals, to the least flexible first. Every element and every modifier ends
// with a frame in points, relative to the root's top-leading corner.

#include <chrono>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace ui {

class FontRegistry;

namespace detail {
struct LayoutState;
}

struct LayoutOptions {
  ColorScheme colorScheme = ColorScheme::dark;
  // The moment timers show; dispatch::Clock::current() when nothing.
  std::optional<std::chrono::system_clock::time_point> now;
  // FontRegistry::shared() when nothing.
  std::shared_ptr<FontRegistry> fonts;
};

class LayoutTree {
 public:
  explicit LayoutTree(std::shared_ptr<const detail::LayoutState> state) : state_(std::move(state)) {}

  Size size() const;
  ColorScheme colorScheme() const;
  // The tint an element asked the system to draw behind the activity, if one did.
  std::optional<Color> activityBackgroundTint() const;

  // The laid-out tree, one object per element:
  //   { "type": "Text", "text": "Sets 2 of 4", "key": "Sets %@ of %@", "arguments": ["2", "4"],
  //     "font": { "name": "Inter-Regular", "size": 12 }, "foregroundColor": "TextColor", ...,
  //     "frame": { "x": 20, "y": 57, "width": 62.5, "height": 14.5 },
  //     "modifiers": [ { "modifier": "foregroundColor", "color": "TextColor", "frame": {...} }, ... ],
  //     "children": [ ... ] }
  // Modifiers are listed in the order they were written, innermost first, each with the frame
  // it gave its content. A ForEach's children carry their "id".
  foundation::Value json() const;

  const detail::LayoutState& state() const { return *state_; }

 private:
  std::shared_ptr<const detail::LayoutState> state_;
};

// Throws FontError when a text asks for a face the registry does not have.
LayoutTree layout(const View& view, ProposedSize proposal, const LayoutOptions& options = {});

}  // namespace ui
