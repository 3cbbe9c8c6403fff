// Text layout of short arbitrary bytes (made well-formed UTF-8 by the layout) at a bounded width,
// with or without a line limit and an offered height: it ends, its sizes are finite, it keeps to
// the line limit and within the height (but for the one line each paragraph keeps), and the
// shaping it takes stays in bounds.
//
// Input: byte 0 the width in points (0 for none), byte 1 the line limit (low nibble, 0 for none)
// and the truncation mode (high nibble modulo 3); when its top bit is set, a quarter of byte 0 is
// offered as the height. Then the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/FontRegistry.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "tests/support/ShapingMeter.h"

// fontconfig keeps what it builds while it scans a font file for the life of the process (see
// tests/support/LeakSuppressions.cpp). The tests name the calls, which needs slow unwinding on
// every allocation; here that would cost a hundredfold in speed, so the library is named instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

const std::shared_ptr<ui::FontRegistry>& fonts() {
  static const auto registry = std::make_shared<ui::FontRegistry>(
      std::vector<ui::FontFace>{{"Inter-Regular", "Inter", 400, LIFTWRIGHT_INTER_REGULAR}});
  return registry;
}

// Paragraphs as pango splits them: at "\n", "\r", "\r\n" and U+2029.
int paragraphs(std::string_view text) {
  int count = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r' || text.substr(i, 3) == "\u2029") ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Short texts: long ones are the layout tests' and the render test's.
  if (size < 2 || size > 2 + 160) return 0;
  const int lines = data[1] & 0x0f;
  const auto truncation = static_cast<ui::TruncationMode>((data[1] >> 4) % 3);
  std::optional<double> width, height;
  if (data[0]) width = data[0];
  if (data[1] & 0x80) height = data[0] / 4.0;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  auto view = ui::Text(text).font(ui::Font::custom("Inter-Regular", 17)).truncationMode(truncation);
  if (lines) view = view.lineLimit(lines);
  const auto before = testsupport::shapedCharacters();
  const auto tree = ui::layout(view, {width, height}, {.fonts = fonts()});
  const auto shaped = testsupport::shapedCharacters() - before;

  const auto json = tree.json();
  const double w = json["frame"]["width"].get<double>(), h = json["frame"]["height"].get<double>();
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) __builtin_trap();
  // The limit holds per paragraph, as pango counts it (the phone's holds for the whole text).
  const int lineCount = json["lineCount"].get<int>(), paragraphCount = paragraphs(json["text"].get<std::string>());
  if (lines && lineCount > lines * paragraphCount) __builtin_trap();
  // Pango rounds line heights: a sixty-fourth of a point over is within.
  if (height && h > *height + 1.0 / 64 && lineCount > paragraphCount) __builtin_trap();
  // Each line shapes at most what is left of its item (64 characters at most) besides a few passes
  // over the text: a coarse bound at these lengths, which still catches a runaway. The layout and
  // render tests hold long texts to the linear bound.
  if (shaped > 64 * size + 4096) __builtin_trap();
  return 0;
}
