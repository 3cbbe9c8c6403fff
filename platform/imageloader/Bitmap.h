#pragma once
// Decoded pixels and the drawing the loader needs from them. Private to platform/imageloader.

#include <cstdint>
#include <vector>

namespace imageloader {

// 8-bit sRGB, rows packed: 3 channels (RGB) or 4 (RGBA, alpha not premultiplied).
struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;

  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * channels; }
  std::size_t byteCount() const { return pixels.size(); }
};

// Draws `source` scaled by kx horizontally and ky vertically (output pixels per source pixel)
// into a width × height bitmap whose top-left corner lies at (offsetX, offsetY) of the scaled
// picture. A triangle filter widened to the scale: bilinear when enlarging, an area average
// when shrinking, which is all a thumbnail needs after a reduced-scale decode.
Bitmap resample(const Bitmap& source, int width, int height, double kx, double ky, double offsetX,
                double offsetY);

// Turns pixels stored in an EXIF orientation (2–8) upright.
Bitmap orient(Bitmap source, int orientation);

}  // namespace imageloader
