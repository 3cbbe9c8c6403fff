#pragma once
// A font as views ask for it: a custom face by name and point size, or the system font in a
// text style. Which file draws it is the FontRegistry's business.

#include <optional>
#include <string>

namespace ui {

class Font {
 public:
  enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
  };
  enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

  // A face registered with the app ("Inter-SemiBold"), at `size` points.
  static Font custom(std::string faceName, double size);
  // The system face in a text style, at the style's size for the default text size.
  static Font system(TextStyle style, std::optional<Weight> weight = std::nullopt);
  static Font system(double size, Weight weight = Weight::regular);
  static Font body() { return system(TextStyle::body); }

  Font weight(Weight weight) const;
  // Digits of equal width, so counters do not jitter.
  Font monospacedDigit() const;

  bool isCustom() const { return custom_; }
  // The custom face name; empty for the system font.
  const std::string& faceName() const { return faceName_; }
  double size() const { return size_; }
  std::optional<TextStyle> textStyle() const { return textStyle_; }
  Weight fontWeight() const { return weight_; }
  bool hasMonospacedDigits() const { return monospacedDigit_; }

  friend bool operator==(const Font&, const Font&) = default;

 private:
  Font() = default;
  bool custom_ = false;
  std::string faceName_;
  double size_ = 17;
  std::optional<TextStyle> textStyle_;
  Weight weight_ = Weight::regular;
  bool monospacedDigit_ = false;
};

const char* name(Font::TextStyle style);
const char* name(Font::Weight weight);
// The OpenType weight class: 100 for ultraLight ... 900 for black.
int weightValue(Font::Weight weight);

}  // namespace ui
