/*
 * Turns a colour as a view names it into RGBA components for the light or dark scheme. A literal
 * carries its own value, a system colour is looked up in a fixed table, and a named one goes
 * through the catalogue of its bundle. Catalogues are parsed from JSON on first request and kept
 * in a process-wide map under a mutex, so later lookups read the same shared, constant object.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/os/Logger.h"

namespace ui {
namespace {

constexpr os::Logger colorLog("ui");

// Splits 0xRRGGBB into components by shifting: 0xFF3B30 gives 255, 59 and 48, each divided by 255,
// with alpha 1.
constexpr RGBA hex(unsigned value) {
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, 1};
}

struct SystemColor {
  const char* name;
  RGBA light;
  RGBA dark;
};

// The phone's values; the tinted ones are brighter in dark mode.
const SystemColor systemColors[] = {
    {"white", hex(0xFFFFFF), hex(0xFFFFFF)}, {"black", hex(0x000000), hex(0x000000)},
    {"red", hex(0xFF3B30), hex(0xFF453A)},   {"cyan", hex(0x32ADE6), hex(0x64D2FF)},
    {"clear", {0, 0, 0, 0}, {0, 0, 0, 0}},   {"primary", hex(0x000000), hex(0xFFFFFF)},
};

// Throws for an unknown name, so each Color made with Kind::system needs a row in systemColors
// with exactly the same spelling.
const SystemColor& systemColor(std::string_view name) {
  for (const auto& color : systemColors)
    if (name == color.name) return color;
  throw std::logic_error("no system colour " + std::string(name));
}

// Accepts "#RRGGBB" or "#RRGGBBAA" in either letter case. The length check comes first, so reading
// text[0] and each pair of digits stays inside the view.
std::optional<RGBA> parseHex(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  // Alpha starts at 255, so the seven-character form is opaque.
  unsigned components[4] = {0, 0, 0, 255};
  // Steps over pairs of digits: for "#6E4CF5" i is 0, 2 and 4, reading 6E, 4C and F5 into
  // components 0, 1 and 2.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const char* digits = text.data() + i + 1;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
    // from_chars stops quietly at the first character that is not a digit, so "1G" would pass as 1
    // without the check on end.
    if (error != std::errc() || end != digits + 2) return std::nullopt;
    components[i / 2] = value;
  }
  return RGBA{components[0] / 255.0, components[1] / 255.0, components[2] / 255.0, components[3] / 255.0};
}

std::string hexText(const RGBA& c) {
  // Clamping keeps each byte at two digits, which the ten-character buffer relies on: "#", eight
  // digits and the terminator. A component of 0.5 becomes 127.5, rounds to 128 and prints as 80.
  auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char text[10];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
  return text;
}

}  // namespace

// All or nothing: the first malformed entry throws and no partial catalogue is returned.
ColorCatalog ColorCatalog::parse(std::string_view json) {
  foundation::Value document;
  try {
    document = foundation::Value::parse(json);
  } catch (const foundation::Value::parse_error& error) {
    throw ColorCatalogError(std::string("colour catalogue is not JSON: ") + error.what());
  }
  if (!document.is_object()) throw ColorCatalogError("colour catalogue is not a JSON object");

  ColorCatalog catalog;
  for (const auto& item : document.items()) {
    // Named, not bound, so that the lambda below may use them (clang 14).
    const std::string& name = item.key();
    const foundation::Value& entry = item.value();
    // variant only feeds the message; it is null for an entry that has one value for both schemes.
    auto read = [&](const foundation::Value& value, const char* variant) {
      auto color = value.is_string() ? parseHex(value.get<std::string>()) : std::nullopt;
      if (!color)
        throw ColorCatalogError("colour \"" + name + "\"" + (variant ? std::string(" (") + variant + ")" : "") +
                                " is not \"#RRGGBB\" or \"#RRGGBBAA\"");
      return *color;
    };
    if (entry.is_object()) {
      if (!entry.contains("light") && !entry.contains("dark"))
        throw ColorCatalogError("colour \"" + name + "\" has neither \"light\" nor \"dark\"");
      for (const auto& [key, unused] : entry.items())
        if (key != "light" && key != "dark")
          throw ColorCatalogError(
              std::string("colour \"").append(name).append("\" has an unknown variant \"").append(key).append("\""));
      // A single variant serves both schemes: with only "dark" given, light takes the dark value,
      // and the other way round.
      auto light = entry.contains("light") ? read(entry["light"], "light") : read(entry["dark"], "dark");
      auto dark = entry.contains("dark") ? read(entry["dark"], "dark") : light;
      catalog.colors_[name] = {light, dark};
    } else {
      auto value = read(entry, nullptr);
      catalog.colors_[name] = {value, value};
    }
  }
  return catalog;
}

std::shared_ptr<const ColorCatalog> ColorCatalog::forBundle(const foundation::Bundle& bundle) {
  static std::mutex mutex;
  static auto* catalogs = new std::map<std::filesystem::path, std::shared_ptr<const ColorCatalog>>;
  // Held while the file is read too, so threads asking for the same bundle at once load it a
  // single time.
  std::lock_guard lock(mutex);
  auto& catalog = (*catalogs)[bundle.bundlePath()];
  if (catalog) return catalog;

  // Stays empty if the file is missing or parse throws, since the assignment happens only after a
  // successful parse. The empty result is cached as well, so a bad file is reported once and not
  // read again.
  auto loaded = std::make_shared<ColorCatalog>();
  if (auto path = bundle.pathForResource("Colors", "json")) {
    std::ifstream file(*path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    try {
      *loaded = parse(text.str());
    } catch (const ColorCatalogError& error) {
      colorLog.warning(path->string() + ": " + error.what());
    }
  }
  catalog = loaded;
  return catalog;
}

std::optional<RGBA> ColorCatalog::color(std::string_view name, ColorScheme scheme) const {
  auto found = colors_.find(name);
  if (found == colors_.end()) return std::nullopt;
  return scheme == ColorScheme::dark ? found->second.dark : found->second.light;
}

Color::Color(std::string name, std::shared_ptr<const foundation::Bundle> bundle)
    : kind_(Kind::named), name_(std::move(name)), bundle_(std::move(bundle)) {}

// The name is rounded to bytes while value_ keeps the components as given. Equality compares
// names, so rgb(0.5, 0.5, 0.5) equals a literal made from 128 / 255.0, both being "#808080FF".
Color Color::rgb(double r, double g, double b, double opacity) {
  RGBA value{r, g, b, opacity};
  return Color(Kind::literal, hexText(value), value);
}

const Color Color::white(Kind::system, "white", {});
const Color Color::black(Kind::system, "black", {});
const Color Color::red(Kind::system, "red", {});
const Color Color::cyan(Kind::system, "cyan", {});
const Color Color::clear(Kind::system, "clear", {});
const Color Color::primary(Kind::system, "primary", {});

std::optional<RGBA> Color::resolve(ColorScheme scheme) const {
  switch (kind_) {
    case Kind::literal: return value_;
    case Kind::system: {
      const auto& color = systemColor(name_);
      return scheme == ColorScheme::dark ? color.dark : color.light;
    }
    case Kind::named: {
      // The main bundle is looked up at each resolve, not when the colour is made.
      auto bundle = bundle_ ? bundle_ : foundation::Bundle::main();
      return ColorCatalog::forBundle(*bundle)->color(name_, scheme);
    }
  }
  return std::nullopt;
}

}  // namespace ui
