#pragma once
// The laid-out tree behind LayoutTree. Internal to platform/ui: the renderer walks it.

#include <deque>

#include "platform/ui/FontRegistry.h"
#include "platform/ui/Layout.h"
#include "platform/ui/TextEngine.h"
#include "platform/ui/ViewNode.h"

namespace ui::detail {

// What environment modifiers hand down to everything inside them.
struct Environment {
  std::optional<Font> font;
  std::optional<Color> foreground;
  TextAlignment multilineAlignment = TextAlignment::leading;
  std::optional<int> lineLimit;
  TruncationMode truncation = TruncationMode::tail;
  ImageScale imageScale = ImageScale::medium;
  // The axis of the stack this view is a child of; spacers grow along it.
  std::optional<Axis> stackAxis;
};

struct LayoutNode {
  const ViewNode* view = nullptr;
  // A modifier's content first, then a background's view; a stack's or ForEach's items; a link's label.
  std::vector<LayoutNode*> children;
  Environment environment;
  std::optional<std::int64_t> id;
  Rect frame;

  // Texts and symbols.
  std::string text;
  const FontFace* face = nullptr;
  double fontSize = 0;
  std::shared_ptr<TextBox> textBox;      // as placed; for a symbol, its glyph at symbolReferenceSize
  std::shared_ptr<TextBox> naturalText;  // unbroken, for offers it fits in
  std::optional<char32_t> glyph;

  struct Measured {
    ProposedSize proposal;
    Size size;
    std::shared_ptr<TextBox> textBox;
  };
  std::vector<Measured> measured;

  template <typename Content>
  const Content* as() const {
    return std::get_if<Content>(&view->content);
  }
};

inline constexpr double symbolReferenceSize = 100;

// Logs `message` as a warning the first time only, as the phone logs a missing asset.
void warnOnce(const std::string& message);

struct LayoutState {
  // Releasing shaped text may release fonts, which pango must not see from two threads at once.
  ~LayoutState();

  View root;
  std::shared_ptr<FontRegistry> fonts;
  ColorScheme colorScheme = ColorScheme::dark;
  std::chrono::system_clock::time_point now;
  std::deque<LayoutNode> nodes;
  LayoutNode* rootNode = nullptr;
};

}  // namespace ui::detail
