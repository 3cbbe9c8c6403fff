#pragma once
// Pictures the tests encode with libvips, and a way to read pixels back.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace imageloader::testing {

using Colour = std::array<std::uint8_t, 4>;  // RGBA

constexpr Colour red{255, 0, 0, 255};
constexpr Colour green{0, 200, 0, 255};
constexpr Colour blue{0, 0, 255, 255};

// A width × height picture of bands across it: bands[i] fills from edges[i-1] to edges[i]
// (columns, or rows when `across` is false), the last band to the far edge.
struct Bands {
  int width;
  int height;
  std::vector<int> edges;
  std::vector<Colour> colours;
  bool across = true;
};

// `format` is a libvips suffix: ".png", ".jpg[Q=95]". Sets the EXIF orientation when not 1.
std::vector<std::uint8_t> encode(const Bands& bands, const std::string& format, int orientation = 1);
// Noise, so that the file is about as large as a photo of that size.
std::vector<std::uint8_t> photo(int width, int height, const std::string& format);

// A real small PNG whose header claims width × height (with a valid CRC).
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height);
void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size);

// Decodes a PNG or JPEG into RGBA.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  Colour at(int x, int y) const;
};
Decoded decode(const std::vector<std::uint8_t>& file);

// True when every channel is within `tolerance`.
bool near(Colour a, Colour b, int tolerance = 12);
std::string describe(Colour colour);

}  // namespace imageloader::testing
