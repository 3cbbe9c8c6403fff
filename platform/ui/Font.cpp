/*
 * Builds Font values and supplies the numbers behind text styles and weights. The system font in a
 * style takes its size and default weight from one table, which also provides the style's name.
 * Fonts are plain values: the modifiers return a changed copy and leave the original alone.
 */
#include "platform/ui/Font.h"

namespace ui {
namespace {

struct StyleMetrics {
  Font::TextStyle style;
  const char* name;
  double size;
  Font::Weight weight;
};

// The phone's sizes at the default ("Large") text size.
constexpr StyleMetrics styles[] = {
    {Font::TextStyle::largeTitle, "largeTitle", 34, Font::Weight::regular},
    {Font::TextStyle::title, "title", 28, Font::Weight::regular},
    {Font::TextStyle::title2, "title2", 22, Font::Weight::regular},
    {Font::TextStyle::title3, "title3", 20, Font::Weight::regular},
    {Font::TextStyle::headline, "headline", 17, Font::Weight::semibold},
    {Font::TextStyle::body, "body", 17, Font::Weight::regular},
    {Font::TextStyle::callout, "callout", 16, Font::Weight::regular},
    {Font::TextStyle::subheadline, "subheadline", 15, Font::Weight::regular},
    {Font::TextStyle::footnote, "footnote", 13, Font::Weight::regular},
    {Font::TextStyle::caption, "caption", 12, Font::Weight::regular},
    {Font::TextStyle::caption2, "caption2", 11, Font::Weight::regular},
};

// A style without a row falls back to index 5, the body row, so reordering the table means
// updating that index.
const StyleMetrics& metrics(Font::TextStyle style) {
  for (const auto& entry : styles)
    if (entry.style == style) return entry;
  return styles[5];
}

}  // namespace

Font Font::custom(std::string faceName, double size) {
  Font font;
  font.custom_ = true;
  font.faceName_ = std::move(faceName);
  font.size_ = size;
  return font;
}

Font Font::system(TextStyle style, std::optional<Weight> weight) {
  const auto& entry = metrics(style);
  Font font;
  font.textStyle_ = style;
  font.size_ = entry.size;
  // An explicit weight wins over the style's own: headline alone is semibold at 17 points, while
  // headline with bold keeps the 17.
  font.weight_ = weight.value_or(entry.weight);
  return font;
}

Font Font::system(double size, Weight weight) {
  Font font;
  font.size_ = size;
  font.weight_ = weight;
  return font;
}

Font Font::weight(Weight weight) const {
  Font font = *this;
  font.weight_ = weight;
  return font;
}

Font Font::monospacedDigit() const {
  Font font = *this;
  font.monospacedDigit_ = true;
  return font;
}

const char* name(Font::TextStyle style) { return metrics(style).name; }

const char* name(Font::Weight weight) {
  // Indexed by the enum's value, so the order must match Font::Weight exactly.
  static const char* const names[] = {"ultraLight", "thin", "light", "regular", "medium",
                                      "semibold",   "bold", "heavy", "black"};
  return names[static_cast<int>(weight)];
}

// Relies on the declaration order too: regular is 3, giving 400, and semibold is 5, giving 600.
int weightValue(Font::Weight weight) { return 100 * (static_cast<int>(weight) + 1); }

}  // namespace ui
