#pragma once
// Colours as views name them: an asset of the bundle's colour catalogue (resolved when drawn),
// a system colour, or a literal value.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundation {
class Bundle;
}

namespace ui {

enum class ColorScheme { light, dark };

// Straight (not premultiplied) components in 0...1.
struct RGBA {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

class ColorCatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The named colours of a bundle, read from its "Colors.json":
//   { "CardBgColor": "#15161A", "PrimaryColor": { "light": "#6E4CF5", "dark": "#7C5CFF" } }
// A colour with one value looks the same in both schemes.
class ColorCatalog {
 public:
  // Throws ColorCatalogError naming the colour (or the JSON error) that is malformed.
  static ColorCatalog parse(std::string_view json);
  // The catalogue of a bundle, read once per bundle directory. A missing file is an empty
  // catalogue; a malformed one is reported on standard error and treated as empty, as the
  // phone treats a damaged asset catalogue.
  static std::shared_ptr<const ColorCatalog> forBundle(const foundation::Bundle& bundle);

  std::optional<RGBA> color(std::string_view name, ColorScheme scheme) const;
  bool contains(std::string_view name) const { return colors_.contains(std::string(name)); }

 private:
  struct Variants {
    RGBA light;
    RGBA dark;
  };
  std::map<std::string, Variants, std::less<>> colors_;
};

class Color {
 public:
  enum class Kind { named, system, literal };

  // The catalogue colour `name` of `bundle` (the main bundle when none is given).
  explicit Color(std::string name, std::shared_ptr<const foundation::Bundle> bundle = nullptr);
  static Color rgb(double red, double green, double blue, double opacity = 1);

  static const Color white;
  static const Color black;
  static const Color red;
  static const Color cyan;
  static const Color clear;
  // The scheme's label colour: black in light, white in dark.
  static const Color primary;

  Kind kind() const { return kind_; }
  // The asset or system colour's name; "#RRGGBBAA" for a literal.
  const std::string& name() const { return name_; }
  const std::shared_ptr<const foundation::Bundle>& bundle() const { return bundle_; }

  // Nothing when a named colour is not in its catalogue (the phone draws nothing then).
  std::optional<RGBA> resolve(ColorScheme scheme) const;

  friend bool operator==(const Color& a, const Color& b) {
    return a.kind_ == b.kind_ && a.name_ == b.name_ && a.bundle_ == b.bundle_;
  }

 private:
  Color(Kind kind, std::string name, RGBA value) : kind_(kind), name_(std::move(name)), value_(value) {}

  Kind kind_;
  std::string name_;
  RGBA value_;
  std::shared_ptr<const foundation::Bundle> bundle_;
};

}  // namespace ui
