#pragma once
// Draws a laid-out tree with cairo and pango: to pixels, PNG or SVG, at a scale factor (pixels
// per point). Output depends only on the tree, the fonts and the options: the same tree gives
// the same bytes on every run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/imageio/Bitmap.h"
#include "platform/ui/Color.h"
#include "platform/ui/Layout.h"

namespace ui {

struct RenderOptions {
  double scale = 3;
  // Painted under everything; transparent when nothing.
  std::optional<Color> background;
  // The canvas takes this outline: the background fills it and nothing is drawn outside it.
  std::optional<Shape> canvasShape;
};

// Rendered pixels are straight (not premultiplied) RGBA: 4 channels.
using Bitmap = imageio::Bitmap;

// The canvas is the tree's size times the scale, rounded up to whole pixels (at least one).
Bitmap renderBitmap(const LayoutTree& tree, const RenderOptions& options = {});
std::string renderPNG(const LayoutTree& tree, const RenderOptions& options = {});
// Sized in pixels as the PNG would be; text is drawn as glyph outlines.
std::string renderSVG(const LayoutTree& tree, const RenderOptions& options = {});

// An RGBA bitmap as PNG; an opaque one is written without its alpha channel.
std::string encodePNG(const Bitmap& bitmap);

}  // namespace ui
