/*
 * Loads a set of font files into a private fontconfig configuration and proves that each one can
 * be reached before anyone draws with it. The constructor adds the files, hands the configuration
 * to a TextEngine, then queries that engine for each face and collects the problems into a single
 * FontError. After that the list of faces stays fixed, and lookups map a Font to a face by name or
 * by weight. Queries to the engine are made while holding its mutex.
 */
#include "platform/ui/FontRegistry.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/ui/TextEngine.h"

namespace ui {
namespace {

struct Symbol {
  std::string_view name;
  char32_t codePoint;
};

// The symbol font keeps its icons in the private-use area of the BMP.
constexpr Symbol symbols[] = {
    {"stopwatch", 0xF51B},
    {"dumbbell.fill", 0xF1E6},
    {"timer", 0xF06B},
};

// Pads to at least four digits, so 0xF51B prints as "U+F51B".
std::string hexCodePoint(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Asks the file system whether both paths lead to the same file, so a different spelling or a link
// still matches. An empty first path means no match was found, and an error counts as different.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return !a.empty() && std::filesystem::equivalent(a, b, error);
}

}  // namespace

// Kept out of the header, so users of the registry need neither the engine's definition nor
// fontconfig.
struct FontRegistry::Impl {
  std::vector<FontFace> faces;
  std::unique_ptr<detail::TextEngine> engine;
};

std::vector<FontFace> FontRegistry::standardFaces(const std::filesystem::path& fontsDirectory) {
  return {
      {"Inter-Regular", "Inter", 400, fontsDirectory / "Inter-Regular.otf"},
      {"Inter-Medium", "Inter", 500, fontsDirectory / "Inter-Medium.otf"},
      {"Inter-SemiBold", "Inter", 600, fontsDirectory / "Inter-SemiBold.otf"},
      // The web font build names its family after the weight.
      {"Poppins-SemiBold", "Poppins SemiBold", 600, fontsDirectory / "Poppins-SemiBold.ttf"},
      {std::string(symbolFaceName), "Material Design Icons", 400, fontsDirectory / "MaterialDesignIcons.ttf"},
  };
}

FontRegistry::FontRegistry(std::vector<FontFace> faces) : impl_(std::make_unique<Impl>()) {
  impl_->faces = std::move(faces);
  std::vector<std::string> problems;
  // Points into impl_->faces, which must not grow or be reordered while these are in use. Faces
  // that failed to load are left out, so the second pass does not report them again.
  std::vector<const FontFace*> registered;

  FcConfig* config = FcConfigCreate();
  for (const auto& face : impl_->faces) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(face.file, error))
      problems.push_back("face \"" + face.name + "\": font file " + face.file.string() + " is missing");
    else if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(face.file.c_str())))
      problems.push_back("face \"" + face.name + "\": " + face.file.string() + " is not a font file fontconfig reads");
    else
      registered.push_back(&face);
  }
  impl_->engine = std::make_unique<detail::TextEngine>(config);
  // Gives up this constructor's reference; the engine can go on using the configuration only
  // through a reference of its own.
  FcConfigDestroy(config);

  std::lock_guard lock(impl_->engine->mutex());
  for (const FontFace* face : registered) {
    auto [file, postscriptName] = impl_->engine->match(face->family, face->weight);
    std::string request = " (family \"" + face->family + "\", weight " + std::to_string(face->weight) + ")";
    // The checks run from file to name to glyphs, and a face reports only the first kind that
    // fails. Symbols are tested once the symbol face is known to come from its own file.
    if (!sameFile(file, face->file))
      problems.push_back("face \"" + face->name + "\"" + request + " resolves to " +
                         (file.empty() ? std::string("no font") : file.string()) + ", not " + face->file.string());
    else if (postscriptName != face->name)
      problems.push_back("face \"" + face->name + "\": " + face->file.string() + " holds \"" + postscriptName + "\"");
    else if (face->name == symbolFaceName)
      for (const auto& symbol : symbols)
        if (!impl_->engine->covers(face->family, face->weight, symbol.codePoint))
          problems.push_back("face \"" + face->name + "\" has no glyph for symbol \"" + std::string(symbol.name) +
                             "\" (" + hexCodePoint(symbol.codePoint) + ")");
  }
  // Problems are gathered first, so one start-up lists every bad face instead of stopping at the
  // first.
  if (!problems.empty()) {
    std::string message = "fonts did not resolve as intended:";
    for (const auto& problem : problems) message += "\n  " + problem;
    throw FontError(message);
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
FontRegistry::~FontRegistry() = default;

std::shared_ptr<FontRegistry> FontRegistry::shared() {
  struct Entry {
    std::shared_ptr<FontRegistry> registry;
    std::string error;
  };
  static std::mutex mutex;
  static auto* registries = new std::map<std::filesystem::path, Entry>;
  auto directory = foundation::Bundle::main()->bundlePath() / "Fonts";
  std::lock_guard lock(mutex);
  auto& entry = (*registries)[directory];
  // Tries once per directory. A failed check is remembered by its message, which is never empty,
  // so later calls throw the same text without reading the fonts again.
  if (!entry.registry && entry.error.empty()) {
    try {
      entry.registry = std::make_shared<FontRegistry>(standardFaces(directory));
    } catch (const FontError& error) {
      entry.error = error.what();
    }
  }
  if (!entry.registry) throw FontError(entry.error);
  return entry.registry;
}

const std::vector<FontFace>& FontRegistry::faces() const { return impl_->faces; }

const FontFace& FontRegistry::face(std::string_view name) const {
  for (const auto& face : impl_->faces)
    if (face.name == name) return face;
  // The message lists the registered names, so a misspelt face shows up beside the right one.
  std::string known;
  for (const auto& face : impl_->faces) known += (known.empty() ? "" : ", ") + face.name;
  throw FontError("unknown font face \"" + std::string(name) + "\" (registered: " + known + ")");
}

const FontFace& FontRegistry::faceFor(const Font& font) const {
  if (font.isCustom()) return face(font.faceName());
  // The system font ignores its text style here and goes by weight alone: light (300) draws with
  // Inter-Regular and bold (700) with Inter-SemiBold. In a registry without those faces this
  // throws.
  int weight = weightValue(font.fontWeight());
  return face(weight <= 400 ? "Inter-Regular" : weight == 500 ? "Inter-Medium" : "Inter-SemiBold");
}

std::filesystem::path FontRegistry::resolve(std::string_view family, int weight) const {
  std::lock_guard lock(impl_->engine->mutex());
  return impl_->engine->match(std::string(family), weight).first;
}

std::optional<char32_t> FontRegistry::symbol(std::string_view name) {
  for (const auto& symbol : symbols)
    if (symbol.name == name) return symbol.codePoint;
  return std::nullopt;
}

// The reference is valid only as long as the registry, which owns the engine.
detail::TextEngine& FontRegistry::engine() const { return *impl_->engine; }

}  // namespace ui
