#pragma once
// Pango on the registry's own fontconfig configuration: measures and shapes text once during
// layout; the renderer draws the same shaped lines. Internal to platform/ui.
//
// Pango objects are not thread-safe: hold mutex() for every call and for drawing a TextBox.

#include <pango/pangocairo.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ui/FontRegistry.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

typedef struct _FcConfig FcConfig;

namespace ui::detail {

// A shaped text. `size` is its frame; draw the layout at frame origin minus `offset`.
struct TextBox {
  explicit TextBox(PangoLayout* shaped) : layout(shaped) {}
  ~TextBox() { g_object_unref(layout); }
  TextBox(const TextBox&) = delete;
  TextBox& operator=(const TextBox&) = delete;

  PangoLayout* layout;
  Size size;
  Point offset;
  int lineCount = 0;
  bool truncated = false;
};

struct TextStyle {
  const FontFace* face = nullptr;
  double size = 17;
  bool monospacedDigits = false;
  std::optional<int> lineLimit;
  TruncationMode truncation = TruncationMode::tail;
  TextAlignment alignment = TextAlignment::leading;
};

class TextEngine {
 public:
  // Takes a reference to `config`.
  explicit TextEngine(FcConfig* config);
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  std::mutex& mutex() { return mutex_; }

  // Lines broken to `width` (one line per paragraph when nothing), at most lineLimit of them and
  // only those that fit in `height` (at least one), the last one cut with "…" where the text goes on.
  std::shared_ptr<TextBox> layout(const std::string& text, const TextStyle& style, std::optional<double> width,
                                  std::optional<double> height = std::nullopt);
  // The file and PostScript name of the font that draws `family` at `weight`.
  std::pair<std::filesystem::path, std::string> match(const std::string& family, int weight);
  // Whether that font has a glyph for `character`.
  bool covers(const std::string& family, int weight, char32_t character);

 private:
  PangoFontDescription* description(const std::string& family, int weight, double size) const;

  std::mutex mutex_;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
};

}  // namespace ui::detail
