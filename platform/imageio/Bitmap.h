#pragma once
// Pixels in memory, shared by the image loader and the renderer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageio {

// 8-bit sRGB, rows top to bottom without padding: 3 channels (RGB) or 4 (RGBA, alpha not
// premultiplied).
struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;

  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * channels; }
  std::size_t byteCount() const { return pixels.size(); }
  // A positive size, 3 or 4 channels, and the pixels to fill it.
  bool isWellFormed() const {
    return width > 0 && height > 0 && (channels == 3 || channels == 4) && pixels.size() >= rowBytes() * height;
  }
};

}  // namespace imageio
