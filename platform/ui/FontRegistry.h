#pragma once
// The fonts the renderer may use, each registered by file in a fontconfig configuration of the
// renderer's own: system fonts never take part, so a render looks the same on every machine.
//
// fontconfig answers every query with *some* font, so a face that is missing or misdescribed
// would silently draw in another face (asking for "Inter" at weight 600 when only Regular and
// Black are registered gives Black). The registry therefore checks at start-up that every face
// resolves to its own file, and refuses to start otherwise.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Font.h"

namespace ui {

namespace detail {
class TextEngine;
}

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FontFace {
  std::string name;    // the PostScript name views ask for, e.g. "Inter-SemiBold"
  std::string family;  // the family and weight that select it
  int weight = 400;
  std::filesystem::path file;
};

class FontRegistry {
 public:
  // The face that draws symbol images.
  static constexpr std::string_view symbolFaceName = "Material-Design-Icons";

  // The app's faces, with their files in `fontsDirectory`: Inter Regular, Medium and SemiBold
  // (also the system font's stand-in), Poppins SemiBold and the symbol font.
  static std::vector<FontFace> standardFaces(const std::filesystem::path& fontsDirectory);

  // Registers the faces' files and checks that each face resolves to its own file and carries
  // its PostScript name. Throws FontError naming every face that does not.
  explicit FontRegistry(std::vector<FontFace> faces);
  ~FontRegistry();
  FontRegistry(const FontRegistry&) = delete;
  FontRegistry& operator=(const FontRegistry&) = delete;

  // The standard faces of the main bundle's "Fonts" directory, made and checked on first use.
  // Throws FontError then (and on every later call) when the check fails.
  static std::shared_ptr<FontRegistry> shared();

  const std::vector<FontFace>& faces() const;
  // Throws FontError for a name that is not registered.
  const FontFace& face(std::string_view name) const;
  // The face that draws `font`: its custom face, or the system font's stand-in at the nearest
  // registered weight (Inter Regular up to 400, Medium at 500, SemiBold from 600).
  const FontFace& faceFor(const Font& font) const;
  // The file that fontconfig picks for a family and weight in this registry.
  std::filesystem::path resolve(std::string_view family, int weight) const;

  // The symbol font's code point for a symbol name ("stopwatch" → U+F51B).
  static std::optional<char32_t> symbol(std::string_view name);

  detail::TextEngine& engine() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
