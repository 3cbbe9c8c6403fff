// Image bytes to a widget thumbnail through the loader's own path: the pixel limit on the header,
// the decoded copy kept with the image, the aspect-fill resize and the PNG encoder. Every image
// that is accepted gives a thumbnail of exactly the size asked, whose PNG reads back whole.
#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/imageloader/UIImage.h"

namespace {

// The three thumbnail sizes the widgets use, in points at scale 1.
constexpr imageloader::CGSize sizes[] = {{82, 82}, {44, 44}, {164, 166}};

// Reads the PNG back with another decoder; false unless it is whole and of that size.
bool readsBack(const std::vector<std::uint8_t>& png, int width, int height) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
  if (!context || spng_set_png_buffer(context.get(), png.data(), png.size()) != 0) return false;
  spng_ihdr header{};
  if (spng_get_ihdr(context.get(), &header) != 0) return false;
  if (header.width != static_cast<std::uint32_t>(width) || header.height != static_cast<std::uint32_t>(height))
    return false;
  std::size_t bytes = 0;
  if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &bytes) != 0) return false;
  std::vector<std::uint8_t> pixels(bytes);
  return spng_decode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Other formats go to libvips, opened at run time and not built for fuzzing.
  static constexpr std::uint8_t pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool isPng = size >= 8 && std::memcmp(data, pngMagic, 8) == 0;
  const bool isJpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  if (!isPng && !isJpeg) return 0;

  imageloader::DecodeOptions options;
  options.maxPixels = 2'000'000;  // small enough that a lying header costs little time
  auto image = imageloader::UIImage::fromData(std::vector<std::uint8_t>(data, data + size), 1.0, options);
  if (!image) return 0;
  if (image->pixelWidth() <= 0 || image->pixelHeight() <= 0 ||
      static_cast<std::uint64_t>(image->pixelWidth()) * static_cast<std::uint64_t>(image->pixelHeight()) >
          options.maxPixels)
    __builtin_trap();

  const auto target = sizes[size % 3];
  auto thumbnail = image->aspectFillResized(target);
  // The bytes decoded once already; a second decode at another scale may still find them damaged
  // further on, and then there is no thumbnail, never a wrong one.
  if (!thumbnail) return 0;
  if (thumbnail->pixelWidth() != static_cast<int>(target.width) ||
      thumbnail->pixelHeight() != static_cast<int>(target.height))
    __builtin_trap();
  auto png = thumbnail->pngData();
  if (!png || !readsBack(*png, thumbnail->pixelWidth(), thumbnail->pixelHeight())) __builtin_trap();
  return 0;
}
