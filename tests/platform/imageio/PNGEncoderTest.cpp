#include "platform/imageio/PNGEncoder.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace {

using imageio::Bitmap;

struct Decoded {
  spng_ihdr header{};
  std::vector<std::uint8_t> pixels;  // in the PNG's own channels
};

Decoded decode(const std::string& png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(context.get(), png.data(), png.size());
  Decoded out;
  std::size_t size = 0;
  if (spng_get_ihdr(context.get(), &out.header)) throw std::runtime_error("no PNG header");
  const int format = out.header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
  spng_decoded_image_size(context.get(), format, &size);
  out.pixels.resize(size);
  if (spng_decode_image(context.get(), out.pixels.data(), size, format, 0))
    throw std::runtime_error("PNG does not decode");
  return out;
}

// Noise rows (Sub filter), repeated rows (Up filter) and a flat area, in both channel counts:
// each comes back byte for byte, with the channels it had.
TEST(PNGEncoder, KeepsEveryBitmapLosslesslyWithItsChannels) {
  std::mt19937 random(7);
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    Bitmap bitmap{37, 9, channels, {}};
    bitmap.pixels.resize(bitmap.rowBytes() * bitmap.height);
    for (int y = 0; y < bitmap.height; ++y)
      for (std::size_t i = 0; i < bitmap.rowBytes(); ++i) {
        auto& byte = bitmap.pixels[bitmap.rowBytes() * y + i];
        byte = y < 3 ? static_cast<std::uint8_t>(random()) : y < 6 ? bitmap.pixels[i] : 0xFF;
      }
    const Decoded decoded = decode(imageio::encodePNG(bitmap));
    EXPECT_EQ(decoded.header.width, 37u);
    EXPECT_EQ(decoded.header.height, 9u);
    EXPECT_EQ(decoded.header.color_type, channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(decoded.pixels, bitmap.pixels);
  }
}

TEST(PNGEncoder, RefusesBitmapsThatAreNotWellFormed) {
  const Bitmap cases[] = {
      {0, 1, 3, {}},                             // no width
      {1, 1, 2, {0, 0}},                         // grey with alpha is not written
      {2, 2, 4, std::vector<std::uint8_t>(15)},  // a byte short
  };
  for (const auto& bitmap : cases) EXPECT_THROW(imageio::encodePNG(bitmap), std::invalid_argument);
}

}  // namespace
